// Error texts of the library tool.
#include "tool_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Builds the tool's error sentences from an operation, a path and an errno value, and prints them.
// io_error joins the verb from here with the reason from cause_of, and tool_error adds the
// program's prefix and writes the line.
const char* verb_of(io_op op) {
  switch (op) {
    case io_op::open: return "open";
    case io_op::read: return "read";
    case io_op::create: return "create";
    case io_op::write: return "write";
    case io_op::remove: return "remove";
    case io_op::rename: return "rename to";
    case io_op::list: return "read the folder";
  }
  return "use";
}

// The operation matters only for ENOENT; other values read the same whatever was being done.
std::string cause_of(io_op op, int err) {
  switch (err) {
    case ENOENT:
      // Creating a file fails this way only when its folder is missing.
      return op == io_op::create || op == io_op::rename ? "no such folder" : "no such file or folder";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "it is a folder";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "it already exists";
    case ENOSPC: return "no space left on the device";
    case EDQUOT: return "disk quota exceeded";
    case EROFS: return "the file system is read-only";
    case ENAMETOOLONG: return "the name is too long";
    case ELOOP: return "too many symbolic links";
    case EMFILE:
    case ENFILE: return "too many open files";
    case EIO: return "input/output error";
    case EFBIG: return "the file is too large";
    // The system's text starts with a capital, which is lowered because it follows a colon in the
    // middle of a sentence.
    default: {
      std::string text = std::strerror(err);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
      return text;
    }
  }
}

}  // namespace

std::string io_error(io_op op, const std::string& path, int err) {
  // Built piecewise: GCC 12 misreads literal + string here (-Wrestrict).
  std::string text = "cannot ";
  text.append(verb_of(op)).append(" ").append(path).append(": ").append(cause_of(op, err));
  return text;
}

void tool_error(const std::string& text) {
  // Standard output may be buffered, so flushing it first keeps earlier output ahead of the error
  // when both go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "setload-lib: %s\n", text.c_str());
}
