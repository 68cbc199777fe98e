// File digests through libcrypto (EVP) and zlib; in the web build, which
// has neither, all four come from the page's hash-wasm (web/page.js).
#include "host/hashes.h"

#ifdef SETLOAD_WEB
#include <emscripten.h>
#else
#include <openssl/evp.h>
#include <zlib.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dos.h"
#include "platform/volume.h"

#ifdef SETLOAD_WEB
// Each pass is a number the page keeps the four hashers' states under.
EM_JS(int, js_digest_begin, (), { return Module.setloadDigest.begin(); });
// The pointer is an offset into the module's memory; subarray gives the page a view of those bytes
// rather than a copy.
EM_JS(void, js_digest_add, (int id, const void* data, size_t length), {
  Module.setloadDigest.add(id, HEAPU8.subarray(data, data + length));
});
// Writes "sha256 sha1 md5 crc32" (hex, blank-separated) to `out` (at least
// 160 bytes).
EM_JS(void, js_digest_finish, (int id, char* out), {
  stringToUTF8(Module.setloadDigest.finish(id), out, 160);
});

struct digest_state {
  int id = js_digest_begin();
  uint64_t size = 0;
  bool finished = false;
  // A pass dropped before finish(), as after a read error, still has its id open on the page; it
  // is finished here and the result thrown away.
  ~digest_state() {
    char ignored[160];
    if (!finished) js_digest_finish(id, ignored);
  }
};

digest_pass::digest_pass() : state(std::make_unique<digest_state>()) {}

// Defined here, where digest_state is complete: the header only declares it, and unique_ptr needs
// the whole type to delete it.
digest_pass::~digest_pass() = default;

void digest_pass::add(const void* data, size_t length) {
  js_digest_add(state->id, data, length);
  state->size += length;
}
#else
struct digest_state {
  EVP_MD_CTX* sha256 = EVP_MD_CTX_new();
  EVP_MD_CTX* sha1 = EVP_MD_CTX_new();
  EVP_MD_CTX* md5 = EVP_MD_CTX_new();
  // With a null buffer crc32 returns the starting value for a new checksum.
  uLong crc = crc32(0L, Z_NULL, 0);
  uint64_t size = 0;
  ~digest_state() {
    EVP_MD_CTX_free(sha256);
    EVP_MD_CTX_free(sha1);
    EVP_MD_CTX_free(md5);
  }
};

namespace {

// Two digits a byte, high half first: the byte AF gives "af".
std::string hex(const unsigned char* p, unsigned n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// Ends the digest: the context takes no more data afterwards, so a pass is finished once, after
// its last add. n comes back as the digest's length, 32 bytes for SHA-256 and so 64 digits.
std::string final_hex(EVP_MD_CTX* ctx) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(ctx, md, &n);
  return hex(md, n);
}

}  // namespace

digest_pass::digest_pass() : state(std::make_unique<digest_state>()) {
  EVP_DigestInit_ex(state->sha256, EVP_sha256(), nullptr);
  EVP_DigestInit_ex(state->sha1, EVP_sha1(), nullptr);
  EVP_DigestInit_ex(state->md5, EVP_md5(), nullptr);
}

digest_pass::~digest_pass() = default;

void digest_pass::add(const void* data, size_t length) {
  EVP_DigestUpdate(state->sha256, data, length);
  EVP_DigestUpdate(state->sha1, data, length);
  EVP_DigestUpdate(state->md5, data, length);
  // zlib takes at most a uInt at a time.
  const Bytef* p = static_cast<const Bytef*>(data);
  // A piece of 2.5 GiB goes in as 1, 1 and 0.5 GiB, each continuing from the last checksum. A
  // length of 0 skips the loop, so a null pointer cannot reach crc32 and reset the checksum.
  for (size_t left = length; left > 0;) {
    uInt n = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    state->crc = crc32(state->crc, p, n);
    p += n;
    left -= n;
  }
  state->size += length;
}
#endif

file_digests digest_pass::finish() {
  file_digests d;
  d.size = state->size;
#ifdef SETLOAD_WEB
  // Digests of 64, 40, 32 and 8 digits with three blanks and the ending zero take 148 bytes, which
  // fits.
  char text[160] = {};
  js_digest_finish(state->id, text);
  state->finished = true;
  std::string all = text;
  // With digests of full length the blanks are at 64, 105 and 138, and the CRC starts at 139.
  size_t b1 = all.find(' '), b2 = all.find(' ', b1 + 1), b3 = all.find(' ', b2 + 1);
  d.sha256 = all.substr(0, b1);
  d.sha1 = all.substr(b1 + 1, b2 - b1 - 1);
  d.md5 = all.substr(b2 + 1, b3 - b2 - 1);
  d.crc32 = static_cast<uint32_t>(std::strtoul(all.c_str() + b3 + 1, nullptr, 16));
#else
  d.sha256 = final_hex(state->sha256);
  d.sha1 = final_hex(state->sha1);
  d.md5 = final_hex(state->md5);
  d.crc32 = static_cast<uint32_t>(state->crc);
#endif
  return d;
}

bool digest_host_file(const std::string& path, file_digests* out, std::string* error) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  digest_pass pass;
  std::vector<char> buf(1 << 16);
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) pass.add(buf.data(), n);
  // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it must
  // be asked before the file is closed.
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) {
    *error = path + ": read error";
    return false;
  }
  *out = pass.finish();
  return true;
}

// Here the status of each read tells an error from the end, which is a good read of 0 bytes. *out
// is set only when the whole file was read.
bool digest_volume_file(volume* vol, const std::string& path, file_digests* out) {
  std::unique_ptr<vol_file> f;
  if (vol->open(path, DOS_O_READ, &f) != DOS_OK) return false;
  digest_pass pass;
  std::vector<char> buf(1 << 16);
  for (;;) {
    uint32_t got = 0;
    if (f->read(buf.data(), static_cast<uint32_t>(buf.size()), &got) != DOS_OK) {
      f->close();
      return false;
    }
    if (got == 0) break;
    pass.add(buf.data(), got);
  }
  f->close();
  *out = pass.finish();
  return true;
}

std::string crc32_hex(uint32_t crc) {
  // Eight digits and the ending zero; %08x keeps leading zeros, so 1F gives "0000001f".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", crc);
  return text;
}
