#include "app/AppRoot.h"

#include "app/QuietTimes.h"
#include "store/DBTeacher.h"

namespace quibrel::app {

AppRoot::AppRoot(DataFolders folders)
    : folders_(std::move(folders)), flags_(std::make_shared<TeachingFlags>()) {}

AppRoot::~AppRoot() = default;

void AppRoot::SetStore(std::unique_ptr<DBTeacher> store) { store_ = std::move(store); }

void AppRoot::SetQuietTimes(std::unique_ptr<QuietTimes> quiet) { quiet_ = std::move(quiet); }

void AppRoot::RetireTeaching() { app::RetireTeaching(*flags_, locks_); }

}  // namespace quibrel::app
