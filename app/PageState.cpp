#include "app/PageState.h"

namespace quibrel::app {

PageState& PageState::Process() {
  static PageState state;
  return state;
}

}  // namespace quibrel::app
