// The four digests collections use to identify a file (SHA-256, SHA-1, MD5
// and CRC-32), computed in one pass by OpenSSL's libcrypto and zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class volume;

struct file_digests {
  uint64_t size = 0;
  std::string sha256, sha1, md5;  // lower-case hex
  uint32_t crc32 = 0;
};

// One pass over bytes given in pieces.
struct digest_state;
struct digest_pass {
  digest_pass();
  ~digest_pass();
  void add(const void* data, size_t length);
  file_digests finish();
  std::unique_ptr<digest_state> state;
};

// The digests of a host file. False with the system's reason when it cannot
// be read.
bool digest_host_file(const std::string& path, file_digests* out, std::string* error);
// The digests of a file of a volume (its volume path). False when it cannot
// be read.
bool digest_volume_file(volume* vol, const std::string& path, file_digests* out);

// CRC-32 as eight hex digits ("d87f7e0c").
std::string crc32_hex(uint32_t crc);
