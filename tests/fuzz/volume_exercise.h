// What the FAT fuzz targets do with a volume: read every entry down to a
// small depth, then change it (create, stage, commit with a backup, rename,
// delete, make and remove a directory) and keep the changes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/volume.h"

// Reads every entry down to a small depth; returns the files found.
inline void walk(volume& v, const std::string& dir, int depth, std::vector<std::string>* files,
                 unsigned* budget) {
  std::vector<vol_entry> list;
  if (v.list(dir, &list) != DOS_OK) return;
  for (const vol_entry& e : list) {
    if (*budget == 0) return;
    --*budget;
    std::string path = dir.empty() ? e.name : dir + "\\" + e.name;
    vol_stat st;
    v.stat(path, &st);
    if (e.st.attr & DOS_A_DIR) {
      if (depth < 3) walk(v, path, depth + 1, files, budget);
      continue;
    }
    files->push_back(path);
    std::unique_ptr<vol_file> f;
    if (v.open(path, DOS_O_READ, &f) != DOS_OK) continue;
    char buf[4096];
    uint32_t got = 0;
    for (int i = 0; i < 16 && f->read(buf, sizeof buf, &got) == DOS_OK && got; ++i) {
    }
    if (f->size() != e.st.size) __builtin_trap();
    f->close();
  }
}

inline void read_all(volume& v, std::vector<std::string>* files) {
  unsigned budget = 300;
  walk(v, "", 0, files, &budget);
  std::string label;
  v.label(&label);
  uint64_t total = 0, free_bytes = 0;
  if (v.space(&total, &free_bytes) == DOS_OK && free_bytes > total) __builtin_trap();
}

inline void write(volume& v, const std::string& path, size_t n, unsigned flags = 0) {
  std::unique_ptr<vol_file> f;
  if (v.create(path, 0, flags, &f) != DOS_OK) return;
  std::string data(n, 'x');
  uint32_t written = 0;
  f->write(data.data(), static_cast<uint32_t>(n), &written);
  if (written > n) __builtin_trap();
  f->seek(n / 2);
  f->truncate();
  f->close();
}

// Reads the volume, changes it and ends the run keeping the changes.
inline void exercise(volume& v, std::vector<std::string>* files) {
  read_all(v, files);
  write(v, "NEW.TXT", 3000);
  v.mkdir("NEWDIR");
  write(v, "NEWDIR\\IN.TXT", 700);
  if (!files->empty()) {
    write(v, (*files)[0], 1500, VOL_CREATE_STAGED);
    v.commit((*files)[0], "BACKUP.BAK");
    v.rename(files->back(), "RENAMED.TXT");
    v.set_attr("RENAMED.TXT", DOS_A_HIDDEN);
  }
  if (files->size() > 1) v.remove((*files)[1]);
  write(v, "DROPPED.TXT", 9000, VOL_CREATE_STAGED);
  v.rmdir("NEWDIR");
  v.end_run(true);
}
