// The bridge to the page's 7-Zip (web/setload-archive.js): each call runs
// synchronously on the page's thread.
#include "platform/archive_web.h"

#include <emscripten.h>

#include <cstdlib>

namespace {

// The page's reader returns strings it allocates with malloc; they are
// copied and freed here.
std::string take(char* s) {
  // A null pointer gives an empty string, and free accepts null as well.
  std::string out = s ? s : "";
  std::free(s);
  return out;
}

}  // namespace

// subarray is a view of the caller's bytes in the WebAssembly heap, not a copy, so it should not
// be relied on after the caller's vector changes or goes away.
EM_JS(int, js_archive_list, (const uint8_t* data, size_t size), {
  return Module.setloadArchive.list(HEAPU8.subarray(data, data + size));
});
EM_JS(char*, js_archive_error, (), {
  return allocateUTF8(Module.setloadArchive.error || "not an archive 7-Zip can read");
});
EM_JS(char*, js_archive_name, (int i), { return allocateUTF8(Module.setloadArchive.members[i].name); });
// Packs both kinds into one number: bit 0 for a directory, bit 1 for a link.
EM_JS(int, js_archive_flags, (int i), {
  const m = Module.setloadArchive.members[i];
  return (m.dir ? 1 : 0) | (m.link ? 2 : 0);
});
// Sizes cross as double, which holds whole numbers exactly up to 2 to the power 53.
EM_JS(double, js_archive_size, (int i), { return Module.setloadArchive.members[i].size; });
EM_JS(int, js_archive_extract, (), { return Module.setloadArchive.extract() ? 1 : 0; });
EM_JS(double, js_archive_member_size, (int i), { return Module.setloadArchive.memberSize(i); });
EM_JS(double, js_archive_member_mtime, (int i), { return Module.setloadArchive.memberMtime(i); });
EM_JS(void, js_archive_member_read, (int i, uint8_t* dst), {
  HEAPU8.set(Module.setloadArchive.memberData(i), dst);
});
EM_JS(void, js_archive_close, (), { Module.setloadArchive.close(); });

// A member's position in out is the index archive_web_member expects later. The page keeps a
// single current archive, so the order is list, extract, read members, close.
bool archive_web_list(const std::vector<uint8_t>& data, std::vector<archive_member>* out, std::string* error) {
  out->clear();
  int n = js_archive_list(data.data(), data.size());
  if (n < 0) {
    *error = take(js_archive_error());
    return false;
  }
  for (int i = 0; i < n; ++i) {
    archive_member m;
    m.name = take(js_archive_name(i));
    int flags = js_archive_flags(i);
    m.dir = flags & 1;
    m.link = flags & 2;
    m.size = static_cast<uint64_t>(js_archive_size(i));
    out->push_back(std::move(m));
  }
  return true;
}

bool archive_web_extract(std::string* error) {
  if (js_archive_extract()) return true;
  *error = take(js_archive_error());
  return false;
}

bool archive_web_member(size_t index, std::vector<uint8_t>* data, time_t* mtime) {
  int i = static_cast<int>(index);
  double size = js_archive_member_size(i);
  // A negative size marks a member without unpacked data; data and mtime are then left untouched.
  if (size < 0) return false;
  // Must be sized before the read, because the page writes straight to this address and is not
  // told the length.
  data->assign(static_cast<size_t>(size), 0);
  if (size > 0) js_archive_member_read(i, data->data());
  *mtime = static_cast<time_t>(js_archive_member_mtime(i));
  return true;
}

void archive_web_close() { js_archive_close(); }
