// Whole host files.
#include "host/host_files.h"

#include <cstdio>

bool host_read_text(const std::string& path, std::string* text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text->append(buf, n);
  // After a read error the part already read stays appended to *text.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

bool host_write_whole(const std::string& path, const std::string& text) {
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose writes out what is still buffered, so its failure counts as a failed write and must be
  // known before the rename.
  if (f) ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temp.c_str());
  return ok;
}
