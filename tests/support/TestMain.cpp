// The main of every unit test program. The program gets a temporary folder of its own: TMPDIR
// points into a fresh folder for its whole run (programs it starts inherit it; libraries that
// read TMPDIR once keep a folder that stays), and the folder goes with everything in it at the
// end. CTest runs each test in a program of its own, so each test has its own folder there: no
// test sees another program's leftovers or leaves its own for the next.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateTemporaryFolder : public ::testing::Environment {
 public:
  PrivateTemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/quibrel-test-tmp-XXXXXX";
    if (!::mkdtemp(folder.data())) return;
    // Open to traversal as the shared folder is: some tests run a part as another user.
    ::chmod(folder.c_str(), 0755);
    folder_ = folder;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~PrivateTemporaryFolder() override {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Made before any test runs and removed after the last one (gtest deletes its environments).
  ::testing::AddGlobalTestEnvironment(new PrivateTemporaryFolder);
  return RUN_ALL_TESTS();
}
