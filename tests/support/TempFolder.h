#pragma once
// A fresh folder under the system temp folder, removed with everything in it when the fixture
// ends. Tests that log point the program folder here so the error log is theirs alone.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "base/ErrorLog.h"

namespace quibrel::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("quibrel-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder with a trailing "/".
  std::string str() const { return path_.string() + "/"; }
  std::string operator/(const std::string& name) const { return str() + name; }
  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path_ / name).parent_path());
    std::ofstream(path_ / name, std::ios::binary) << bytes;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
};

// Points the program folder (and so the error log) at a temp folder for one test.
class ProgramFolderScope {
 public:
  ProgramFolderScope() : saved_(Folders()) { SetProgramFolder(folder_.str()); }
  ~ProgramFolderScope() { SetDataFolders(saved_); }
  const TempFolder& folder() const { return folder_; }
  std::string Log() const { return folder_.Read("errorlog.txt"); }

 private:
  DataFolders saved_;
  TempFolder folder_;
};

}  // namespace quibrel::testing
