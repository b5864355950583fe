// The main of every unit test program. Each test gets a temporary folder of its own: TMPDIR
// points into a fresh folder while the test runs (programs it starts inherit it), and the folder
// goes with everything in it afterwards, so no test sees another program's leftovers or leaves
// its own for the next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateTemporaryFolder : public ::testing::EmptyTestEventListener {
 public:
  PrivateTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    had_ = tmp != nullptr;
    if (had_) saved_ = tmp;
    base_ = tmp && *tmp ? tmp : "/tmp";
  }

  void OnTestStart(const ::testing::TestInfo&) override {
    std::string folder = base_ + "/quibrel-test-tmp-XXXXXX";
    if (!::mkdtemp(folder.data())) return;
    folder_ = folder;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    if (had_) ::setenv("TMPDIR", saved_.c_str(), 1);
    else ::unsetenv("TMPDIR");
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    folder_.clear();
  }

 private:
  bool had_ = false;
  std::string saved_, base_, folder_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new PrivateTemporaryFolder);
  return RUN_ALL_TESTS();
}
