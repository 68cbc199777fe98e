// Error texts of the library tool: the path and the cause in words, never a
// temporary name.
#pragma once

#include <string>

// What an operation on a host path was doing when it failed.
enum class io_op { open, read, create, write, remove, rename, list };

// "cannot create PATH: no such folder" and the like, for the errno value err.
std::string io_error(io_op op, const std::string& path, int err);

// Writes "setload-lib: TEXT" to standard error (standard output flushed first).
void tool_error(const std::string& text);
