#pragma once
// Helpers shared by the store tests: little-endian reads and writes into files, so each
// corruption case is a line of byte surgery on a real store folder, and a run of a program such
// as quibrel-store with its output caught.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "store/StoreCodec.h"

namespace quibrel::testing {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline int32_t I32At(const std::string& bytes, size_t at) {
  if (at + 4 > bytes.size()) throw std::out_of_range("I32At");
  return store_codec::GetI32(bytes, at);
}

inline uint16_t U16At(const std::string& bytes, size_t at) {
  if (at + 2 > bytes.size()) throw std::out_of_range("U16At");
  return store_codec::GetU16(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
}

inline std::string Le32(int32_t v) {
  std::string out;
  store_codec::AppendI32(out, v);
  return out;
}

// Overwrites bytes of an existing file at `at`.
inline void Patch(const std::string& path, size_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void PatchI32(const std::string& path, size_t at, int32_t v) { Patch(path, at, Le32(v)); }

inline void Truncate(const std::string& path, uintmax_t size) {
  std::filesystem::resize_file(path, size);
}

// How a program ended (its exit status, -1 when it did not exit) and what it printed.
struct ProgramOutcome {
  int status;
  std::string out, err;
};

// Runs `argv` (argv[0] the program's path) with `environment` added to ours. Its standard output
// and error go through files in `scratch`; with `merge_err` both go to `out`, in the order printed.
inline ProgramOutcome RunProgram(std::vector<std::string> argv, const std::string& scratch,
                                 const std::vector<std::pair<std::string, std::string>>& environment = {},
                                 bool merge_err = false) {
  const std::string out = scratch + "/program-out.txt", err = scratch + "/program-err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = merge_err ? o : ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, FileBytes(out),
          merge_err ? std::string() : FileBytes(err)};
}

}  // namespace quibrel::testing
