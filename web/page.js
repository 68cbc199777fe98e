// The page of the web build: takes a disk set and an output from the
// person (or from ?set=URL&answers=URL), runs the installer (setload.js,
// the same machine and installer as the native build) with a command line
// like the native one, draws its screen, passes keys with their scan codes
// and hands back the installed tree as a ZIP with the DOS dates, the disk
// image, the install log and the manifest. Everything stays in this page.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);

  // ---- messages -------------------------------------------------------------------------
  function say(text) {
    $("messages").textContent += text + "\n";
  }

  // ---- the screen -----------------------------------------------------------------------
  // The 16 colours of the PC's text mode.
  const PALETTE = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
                   "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"];
  const canvas = $("screen");
  const ctx = canvas.getContext("2d");
  let cells = new Uint32Array(4000);  // code point, attribute per cell
  let cursor = { row: 0, col: 0, hidden: true };
  let cellW = 9, cellH = 16;
  const keyQueue = [];
  let waitingForKey = false;
  let keyWaits = 0;

  // Cells sized to the window, 80x25 of them with the PC's 9:16 cell.
  function fitScreen() {
    const width = Math.max(320, document.documentElement.clientWidth - 32);
    const height = Math.max(200, window.innerHeight - 140);
    cellH = Math.max(8, Math.floor(Math.min(height / 25, (width / 80) * 16 / 9)));
    cellW = Math.max(4, Math.round(cellH * 9 / 16));
    const ratio = window.devicePixelRatio || 1;
    canvas.width = 80 * cellW * ratio;
    canvas.height = 25 * cellH * ratio;
    canvas.style.width = 80 * cellW + "px";
    canvas.style.height = 25 * cellH + "px";
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    paint();
  }

  // Line and block characters are drawn as shapes so that they join from
  // cell to cell; the rest with a monospace font.
  function drawGlyph(cp, x, y, colour) {
    ctx.fillStyle = colour;
    const w = cellW, h = cellH, mx = x + Math.floor(w / 2), my = y + Math.floor(h / 2);
    const t = Math.max(1, Math.round(h / 16)), g = Math.max(2, Math.round(h / 8));
    const block = { 0x2588: [0, 0, 1, 1], 0x2580: [0, 0, 1, 0.5], 0x2584: [0, 0.5, 1, 0.5],
                    0x258C: [0, 0, 0.5, 1], 0x2590: [0.5, 0, 0.5, 1] }[cp];
    if (block) {
      ctx.fillRect(x + block[0] * w, y + block[1] * h, Math.ceil(block[2] * w), Math.ceil(block[3] * h));
      return;
    }
    if (cp >= 0x2591 && cp <= 0x2593) {
      ctx.globalAlpha = (cp - 0x2590) * 0.25;
      ctx.fillRect(x, y, w, h);
      ctx.globalAlpha = 1;
      return;
    }
    const lines = BOX[cp];
    if (lines) {
      // [up, down, left, right], each 0 (none), 1 (single) or 2 (double).
      const [up, down, left, right] = lines;
      const vert = (from, to, kind) => {
        if (kind === 1) ctx.fillRect(mx - (t >> 1), from, t, to - from);
        if (kind === 2) {
          ctx.fillRect(mx - g, from, t, to - from);
          ctx.fillRect(mx + g - t, from, t, to - from);
        }
      };
      const horiz = (from, to, kind) => {
        if (kind === 1) ctx.fillRect(from, my - (t >> 1), to - from, t);
        if (kind === 2) {
          ctx.fillRect(from, my - g, to - from, t);
          ctx.fillRect(from, my + g - t, to - from, t);
        }
      };
      const reachV = (left || right) === 2 ? g : 0, reachH = (up || down) === 2 ? g : 0;
      vert(y, my + (up ? reachV : 0) + t, up);
      vert(my - (down ? reachV : 0), y + h, down);
      horiz(x, mx + (left ? reachH : 0) + t, left);
      horiz(mx - (right ? reachH : 0), x + w, right);
      return;
    }
    if (cp === 0x20 || cp === 0) return;
    ctx.fillText(String.fromCodePoint(cp), x, y + h * 0.8);
  }

  // The box-drawing characters of code page 437 by their code points.
  const BOX = {};
  (() => {
    const add = (cp, u, d, l, r) => { BOX[cp] = [u, d, l, r]; };
    add(0x2500, 0, 0, 1, 1); add(0x2502, 1, 1, 0, 0); add(0x250C, 0, 1, 0, 1); add(0x2510, 0, 1, 1, 0);
    add(0x2514, 1, 0, 0, 1); add(0x2518, 1, 0, 1, 0); add(0x251C, 1, 1, 0, 1); add(0x2524, 1, 1, 1, 0);
    add(0x252C, 0, 1, 1, 1); add(0x2534, 1, 0, 1, 1); add(0x253C, 1, 1, 1, 1);
    add(0x2550, 0, 0, 2, 2); add(0x2551, 2, 2, 0, 0); add(0x2552, 0, 1, 0, 2); add(0x2553, 0, 2, 0, 1);
    add(0x2554, 0, 2, 0, 2); add(0x2555, 0, 1, 2, 0); add(0x2556, 0, 2, 1, 0); add(0x2557, 0, 2, 2, 0);
    add(0x2558, 1, 0, 0, 2); add(0x2559, 2, 0, 0, 1); add(0x255A, 2, 0, 0, 2); add(0x255B, 1, 0, 2, 0);
    add(0x255C, 2, 0, 1, 0); add(0x255D, 2, 0, 2, 0); add(0x255E, 1, 1, 0, 2); add(0x255F, 2, 2, 0, 1);
    add(0x2560, 2, 2, 0, 2); add(0x2561, 1, 1, 2, 0); add(0x2562, 2, 2, 1, 0); add(0x2563, 2, 2, 2, 0);
    add(0x2564, 0, 1, 2, 2); add(0x2565, 0, 2, 1, 1); add(0x2566, 0, 2, 2, 2); add(0x2567, 1, 0, 2, 2);
    add(0x2568, 2, 0, 1, 1); add(0x2569, 2, 0, 2, 2); add(0x256A, 1, 1, 2, 2); add(0x256B, 2, 2, 1, 1);
    add(0x256C, 2, 2, 2, 2);
  })();

  function paint() {
    ctx.font = `${cellH}px "DejaVu Sans Mono", "Liberation Mono", Consolas, monospace`;
    ctx.textBaseline = "alphabetic";
    for (let i = 0; i < 2000; ++i) {
      const cp = cells[i * 2], attr = cells[i * 2 + 1];
      const x = (i % 80) * cellW, y = Math.floor(i / 80) * cellH;
      ctx.fillStyle = PALETTE[(attr >> 4) & 7];
      ctx.fillRect(x, y, cellW, cellH);
      drawGlyph(cp, x, y, PALETTE[attr & 15]);
    }
    if (!cursor.hidden) {
      ctx.fillStyle = PALETTE[cells[(cursor.row * 80 + cursor.col) * 2 + 1] & 15];
      ctx.fillRect(cursor.col * cellW, cursor.row * cellH + cellH - Math.max(2, cellH >> 3), cellW,
                   Math.max(2, cellH >> 3));
    }
  }

  // The screen as text, 25 lines with trailing blanks removed, for tests
  // and for copying.
  function screenText() {
    const rows = [];
    for (let r = 0; r < 25; ++r) {
      let line = "";
      for (let c = 0; c < 80; ++c) {
        const cp = cells[(r * 80 + c) * 2];
        line += cp ? String.fromCodePoint(cp) : " ";
      }
      rows.push(line.replace(/\s+$/, ""));
    }
    return rows.join("\n");
  }

  let audio = null;
  const screenHooks = {
    draw(next, row, col, hidden) {
      cells = new Uint32Array(next);
      cursor = { row, col, hidden: !!hidden };
      paint();
    },
    takeKey() {
      return keyQueue.length ? keyQueue.shift() : -1;
    },
    waiting(on) {
      waitingForKey = !!on;
      if (on) ++keyWaits;
    },
    bell() {
      try {
        audio = audio || new AudioContext();
        const osc = audio.createOscillator();
        osc.frequency.value = 800;
        osc.connect(audio.destination);
        osc.start();
        osc.stop(audio.currentTime + 0.15);
      } catch (e) {
        canvas.animate([{ filter: "invert(1)" }, { filter: "none" }], 150);
      }
    },
    media(text) {
      $("media").textContent = text;
    },
  };

  // ---- keys -----------------------------------------------------------------------------
  // Scan codes of the PC keyboard by KeyboardEvent.code.
  const SCAN = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0A, Digit0: 0x0B, Minus: 0x0C, Equal: 0x0D, Backspace: 0x0E,
    Tab: 0x0F, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
    KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1A, BracketRight: 0x1B, Enter: 0x1C,
    NumpadEnter: 0x1C, KeyA: 0x1E, KeyS: 0x1F, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23,
    KeyJ: 0x24, KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, Backslash: 0x2B,
    KeyZ: 0x2C, KeyX: 0x2D, KeyC: 0x2E, KeyV: 0x2F, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32, Comma: 0x33,
    Period: 0x34, Slash: 0x35, NumpadMultiply: 0x37, Space: 0x39, NumpadSubtract: 0x4A, NumpadAdd: 0x4E,
    IntlBackslash: 0x56,
  };
  // Keys without a character: [plain, shift, ctrl, alt] scan codes.
  const EXTENDED = {
    F1: [0x3B, 0x54, 0x5E, 0x68], F2: [0x3C, 0x55, 0x5F, 0x69], F3: [0x3D, 0x56, 0x60, 0x6A],
    F4: [0x3E, 0x57, 0x61, 0x6B], F5: [0x3F, 0x58, 0x62, 0x6C], F6: [0x40, 0x59, 0x63, 0x6D],
    F7: [0x41, 0x5A, 0x64, 0x6E], F8: [0x42, 0x5B, 0x65, 0x6F], F9: [0x43, 0x5C, 0x66, 0x70],
    F10: [0x44, 0x5D, 0x67, 0x71], F11: [0x85, 0x87, 0x89, 0x8B], F12: [0x86, 0x88, 0x8A, 0x8C],
    Home: [0x47, 0x47, 0x77, 0x97], ArrowUp: [0x48, 0x48, 0x8D, 0x98], PageUp: [0x49, 0x49, 0x84, 0x99],
    ArrowLeft: [0x4B, 0x4B, 0x73, 0x9B], ArrowRight: [0x4D, 0x4D, 0x74, 0x9D], End: [0x4F, 0x4F, 0x75, 0x9F],
    ArrowDown: [0x50, 0x50, 0x91, 0xA0], PageDown: [0x51, 0x51, 0x76, 0xA1], Insert: [0x52, 0x52, 0x92, 0xA2],
    Delete: [0x53, 0x53, 0x93, 0xA3],
  };
  const BREAK = 0xFFFF;

  // The BIOS key (scan code high, character low) of a key event; -1 for
  // none (a lone Shift, say).
  function pcKey(e) {
    const ext = EXTENDED[e.code] || EXTENDED[e.key];
    if ((e.code === "Pause" || e.code === "Cancel" || e.key === "Cancel") && e.ctrlKey) return BREAK;
    if (e.ctrlKey && !e.altKey && (e.code === "KeyC" || e.code === "ScrollLock")) return BREAK;
    if (ext) {
      const which = e.altKey ? 3 : e.ctrlKey ? 2 : e.shiftKey ? 1 : 0;
      return ext[which] << 8;
    }
    const scan = SCAN[e.code] || 0;
    if (e.code === "Tab" && e.shiftKey) return 0x0F00;
    if (e.altKey && scan) return scan << 8;
    if (e.ctrlKey) {
      if (/^Key[A-Z]$/.test(e.code)) return (scan << 8) | (e.code.charCodeAt(3) - 64);
      if (e.code === "Enter") return 0x1C0A;
      if (e.code === "Backspace") return 0x0E7F;
      if (e.code === "BracketLeft") return 0x1A1B;
      if (e.code === "Backslash") return 0x2B1C;
      if (e.code === "BracketRight") return 0x1B1D;
      return -1;
    }
    if (e.key === "Enter") return 0x1C0D;
    if (e.key === "Escape") return 0x011B;
    if (e.key === "Backspace") return 0x0E08;
    if (e.key === "Tab") return 0x0F09;
    if ([...e.key].length !== 1) return -1;
    const cp = e.key.codePointAt(0);
    const ch = cp < 0x80 ? cp : instance ? instance._setload_cp437_of(cp) : 0;
    if (!ch) return -1;
    return (scan << 8) | ch;
  }

  function queueKey(key) {
    if (keyQueue.length < 64) keyQueue.push(key);
  }

  document.addEventListener("keydown", (e) => {
    if (!running || e.target.closest("input, button, label")) return;
    const key = pcKey(e);
    if (key < 0) return;
    e.preventDefault();
    queueKey(key);
  });
  $("change-disk").addEventListener("click", () => { queueKey(0x8600); canvas.focus(); });
  $("next-drive").addEventListener("click", () => { queueKey(0x8800); canvas.focus(); });
  $("break").addEventListener("click", () => { queueKey(BREAK); canvas.focus(); });
  window.addEventListener("resize", fitScreen);

  // ---- archives: 7-Zip ------------------------------------------------------------------
  let sevenZip = null;
  let sevenOut = [];
  const ARCHIVE_DIR = "/archive";

  function removeTree(fs, path) {
    let st;
    try { st = fs.lstat(path); } catch (e) { return; }
    if (fs.isDir(st.mode)) {
      for (const name of fs.readdir(path)) if (name !== "." && name !== "..") removeTree(fs, path + "/" + name);
      fs.rmdir(path);
    } else {
      fs.unlink(path);
    }
  }

  // What the installer's disk set reader asks of 7-Zip (src/platform/archive_web.cpp).
  const archiveHooks = {
    members: [],
    error: "",
    list(bytes) {
      const fs = sevenZip.FS;
      this.close();
      fs.mkdir(ARCHIVE_DIR);
      fs.writeFile(ARCHIVE_DIR + "/in", bytes);
      sevenOut = [];
      let rc;
      try { rc = sevenZip.callMain(["l", "-slt", ARCHIVE_DIR + "/in"]); } catch (e) { rc = 2; }
      if (rc !== 0) {
        this.error = sevenOut.filter((l) => /error|can ?not/i.test(l)).join("; ") || "not an archive 7-Zip can read";
        return -1;
      }
      const start = sevenOut.indexOf("----------");
      const members = [];
      let m = null;
      for (const line of sevenOut.slice(start + 1)) {
        const at = line.indexOf(" = ");
        if (line === "" || at < 0) {
          if (m) members.push(m);
          m = null;
          continue;
        }
        const key = line.slice(0, at), value = line.slice(at + 3);
        if (key === "Path") m = { name: value, dir: false, link: false, size: 0 };
        if (!m) continue;
        if (key === "Folder") m.dir = value === "+";
        if (key === "Size") m.size = Number(value) || 0;
        if ((key === "Symbolic Link" || key === "Hard Link" || key === "Link") && value) m.link = true;
        if ((key === "Mode" || key === "Attributes") && /(^|\s)l[rwx-]{9}/.test(value)) m.link = true;
      }
      if (m) members.push(m);
      this.members = members;
      return members.length;
    },
    extract() {
      sevenOut = [];
      let rc;
      try { rc = sevenZip.callMain(["x", "-o" + ARCHIVE_DIR + "/x", "-y", ARCHIVE_DIR + "/in"]); } catch (e) { rc = 2; }
      if (rc > 1) {
        this.error = sevenOut.filter((l) => /error/i.test(l)).join("; ") || "the archive cannot be unpacked";
        return false;
      }
      return true;
    },
    memberPath(i) {
      return ARCHIVE_DIR + "/x/" + this.members[i].name;
    },
    memberSize(i) {
      try {
        const st = sevenZip.FS.stat(this.memberPath(i));
        return sevenZip.FS.isDir(st.mode) ? 0 : st.size;
      } catch (e) {
        return -1;
      }
    },
    memberMtime(i) {
      try { return Math.floor(sevenZip.FS.stat(this.memberPath(i)).mtime.getTime() / 1000); } catch (e) { return 0; }
    },
    memberData(i) {
      return sevenZip.FS.readFile(this.memberPath(i));
    },
    close() {
      if (sevenZip) removeTree(sevenZip.FS, ARCHIVE_DIR);
      this.members = [];
    },
  };

  // ---- digests: hash-wasm ---------------------------------------------------------------
  let hashers = null;
  const digestStates = new Map();
  let nextDigest = 1;
  const digestHooks = {
    begin() {
      const id = nextDigest++;
      digestStates.set(id, hashers.map((h) => { h.init(); return h.save(); }));
      return id;
    },
    add(id, bytes) {
      const states = digestStates.get(id);
      hashers.forEach((h, k) => { h.load(states[k]); h.update(bytes); states[k] = h.save(); });
    },
    finish(id) {
      const states = digestStates.get(id);
      digestStates.delete(id);
      return hashers.map((h, k) => { h.load(states[k]); return h.digest("hex"); }).join(" ");
    },
  };

  // ---- the set and the output -----------------------------------------------------------
  // The set: a list of {path, data, mtime} under one name; `kind` says what
  // --set gets: one file (an archive or an image) or a folder.
  let chosenSet = null;
  let chosenImage = null;

  function setChosen(set) {
    chosenSet = set;
    $("set-name").textContent = set ? `Disk set: ${set.name} (${set.files.length} file${set.files.length === 1 ? "" : "s"})` : "No disk set yet.";
    $("start").disabled = !set;
  }

  async function filesOf(fileList, relative) {
    const files = [];
    for (const f of fileList) {
      const path = relative ? (f.webkitRelativePath || f.name) : f.name;
      files.push({ path, data: new Uint8Array(await f.arrayBuffer()), mtime: f.lastModified });
    }
    return files;
  }

  // One file is the set itself (an archive or an image); several files or
  // a folder become a folder set.
  function setFromFiles(files) {
    if (!files.length) return null;
    if (files.length === 1 && !files[0].path.includes("/")) return { name: files[0].path, files, single: true };
    const top = files[0].path.split("/")[0];
    const oneFolder = files.every((f) => f.path.split("/")[0] === top && f.path.includes("/"));
    return { name: oneFolder ? top : "disks", files: oneFolder ? files : files.map((f) => ({ ...f, path: "disks/" + f.path })), single: false };
  }

  // The files under a dropped folder, with their paths.
  function readEntry(entry, prefix, out) {
    return new Promise((resolve) => {
      if (entry.isFile) {
        entry.file(async (f) => {
          out.push({ path: prefix + entry.name, data: new Uint8Array(await f.arrayBuffer()), mtime: f.lastModified });
          resolve();
        }, () => resolve());
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        const all = [];
        const more = () => reader.readEntries(async (batch) => {
          if (batch.length) { all.push(...batch); more(); return; }
          for (const child of all) await readEntry(child, prefix + entry.name + "/", out);
          resolve();
        }, () => resolve());
        more();
      } else {
        resolve();
      }
    });
  }

  const drop = $("drop");
  drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (e) => {
    e.preventDefault();
    drop.classList.remove("over");
    const entries = [...e.dataTransfer.items].map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
    let files = [];
    if (entries.length) {
      for (const entry of entries) await readEntry(entry, "", files);
    } else {
      files = await filesOf(e.dataTransfer.files, false);
    }
    setChosen(setFromFiles(files));
  });
  $("pick-files").addEventListener("change", async (e) => setChosen(setFromFiles(await filesOf(e.target.files, false))));
  $("pick-folder").addEventListener("change", async (e) => setChosen(setFromFiles(await filesOf(e.target.files, true))));
  async function chooseImage(f) {
    chosenImage = f ? { name: f.name, data: new Uint8Array(await f.arrayBuffer()), mtime: f.lastModified } : null;
    $("image-name").textContent = chosenImage ? `Image: ${chosenImage.name}, ${chosenImage.data.length} bytes` : "";
    if (chosenImage) document.querySelector('input[name="out"][value="image"]').checked = true;
  }
  $("pick-image").addEventListener("change", (e) => chooseImage(e.target.files[0]));
  // A hard disk image dropped on the output choice is the output.
  const outputBox = $("output");
  outputBox.addEventListener("dragover", (e) => { e.preventDefault(); outputBox.classList.add("over"); });
  outputBox.addEventListener("dragleave", () => outputBox.classList.remove("over"));
  outputBox.addEventListener("drop", (e) => {
    e.preventDefault();
    outputBox.classList.remove("over");
    if (e.dataTransfer.files.length) chooseImage(e.dataTransfer.files[0]);
  });

  // ---- the run --------------------------------------------------------------------------
  let instance = null;
  let running = false;
  let finished = null;

  // A name as one component of a path: no separators, never "." or "..".
  function plainName(name) {
    const plain = String(name).replace(/[\/\\\0]/g, "_");
    return plain === "." || plain === ".." || plain === "" ? "_" + plain : plain;
  }

  function writeTree(fs, root, files) {
    for (const f of files) {
      const parts = [...root.split("/").filter(Boolean), ...f.path.split("/").filter(Boolean).map(plainName)];
      let dir = "";
      for (const part of parts.slice(0, -1)) {
        dir += "/" + part;
        try { fs.mkdir(dir); } catch (e) { /* there already */ }
      }
      const path = "/" + parts.join("/");
      fs.writeFile(path, f.data);
      if (f.mtime) fs.utime(path, f.mtime, f.mtime);
    }
  }

  // Every file and folder under `root` as fflate wants them, with the
  // modification times the installer gave them (their DOS dates).
  function zipEntries(fs, root, prefix, out) {
    for (const name of fs.readdir(root)) {
      if (name === "." || name === "..") continue;
      const path = root + "/" + name;
      const st = fs.stat(path);
      const mtime = st.mtime;
      if (fs.isDir(st.mode)) {
        out[prefix + name + "/"] = [new Uint8Array(0), { mtime }];
        zipEntries(fs, path, prefix + name + "/", out);
      } else {
        out[prefix + name] = [fs.readFile(path), { mtime, level: 6 }];
      }
    }
    return out;
  }

  function offer(name, blob, id) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = URL.createObjectURL(blob);
    a.download = name;
    a.textContent = `${name} (${blob.size} bytes)`;
    if (id) a.id = id;
    li.appendChild(a);
    $("downloads").appendChild(li);
    return a;
  }

  function done(status) {
    running = false;
    finished = status;
    const fs = instance.FS;
    const base = (chosenSet && chosenSet.name.replace(/\.[^.]*$/, "")) || "setload";
    $("results").hidden = false;
    $("status").textContent = status === 0 ? "The installation ended normally." : `The installation ended with status ${status}.`;
    try {
      if (output === "tree") {
        const zip = fflate.zipSync(zipEntries(fs, "/out/C", "", {}));
        offer(`${base}-installed.zip`, new Blob([zip], { type: "application/zip" }), "result");
      } else {
        const image = fs.readFile("/out/" + imageName);
        offer(imageName, new Blob([image], { type: "application/octet-stream" }), "result");
      }
    } catch (e) {
      say(`setload: the result cannot be offered: ${e.message}`);
    }
    for (const [file, name] of [["/out/INSTALL.LOG", "install.log"], ["/out/MANIFEST.JSON", "manifest.json"]]) {
      try { offer(name, new Blob([fs.readFile(file)], { type: "text/plain" })); } catch (e) { /* not written */ }
    }
    document.title = `setload: done ${status}`;
  }

  let output = "tree";
  let imageName = "HD.IMG";
  let imageSize = "64M";

  async function loadTools() {
    const [sha256, sha1, md5, crc32] = await Promise.all([
      hashwasm.createSHA256(), hashwasm.createSHA1(), hashwasm.createMD5(), hashwasm.createCRC32()]);
    hashers = [sha256, sha1, md5, crc32];
    sevenZip = await SevenZip({ print: (l) => sevenOut.push(l), printErr: (l) => sevenOut.push(l) });
  }

  // Runs the installer on the chosen set. `answers` (text) makes the run
  // unattended, as --headless --answers does natively.
  async function run(answers) {
    $("setup").hidden = true;
    $("run").hidden = false;
    fitScreen();
    canvas.focus();
    await loadTools();
    instance = await createSetload({
      thisProgram: "setload",
      print: (l) => say(l),
      printErr: (l) => say(l),
      setloadScreen: screenHooks,
      setloadArchive: archiveHooks,
      setloadDigest: digestHooks,
      setloadDone: done,
      onAbort: (what) => {
        say(`setload: internal error: ${what}`);
        if (finished === null) done(70);
      },
    });
    const fs = instance.FS;
    fs.mkdir("/set");
    fs.mkdir("/out");
    writeTree(fs, "/set", chosenSet.files);
    const args = ["--set", "/set/" + plainName(chosenSet.name)];
    if (output === "new-image") {
      imageName = "HD.IMG";
      if (instance.ccall("setload_hdimage", "number", ["string", "string"], [imageSize, "/out/" + imageName]) !== 0) {
        done(2);
        return;
      }
      // This file system's umask leaves the new file no write permission.
      fs.chmod("/out/" + imageName, 0o644);
      args.push("--drive", "C:=/out/" + imageName);
    } else if (output === "image") {
      imageName = chosenImage.name.replace(/[^A-Za-z0-9._-]/g, "_");
      fs.writeFile("/out/" + imageName, chosenImage.data);
      args.push("--drive", "C:=/out/" + imageName);
    } else {
      fs.mkdir("/out/C");
      args.push("--drive", "C:=/out/C");
    }
    args.push("--log", "/out/INSTALL.LOG", "--manifest", "/out/MANIFEST.JSON");
    if (answers !== undefined) {
      fs.writeFile("/answers.txt", answers);
      args.push("--headless", "--answers", "/answers.txt");
    }
    running = true;
    instance.callMain(args);
  }

  $("start").addEventListener("click", () => {
    output = document.querySelector('input[name="out"]:checked').value;
    imageSize = $("image-size").value;
    if (output === "image" && !chosenImage) {
      say("setload: choose the hard disk image to install to, or a new directory tree");
      return;
    }
    run().catch((e) => say(`setload: ${e.message}`));
  });
  $("again").addEventListener("click", () => location.reload());

  // ---- unattended: ?set=URL&answers=URL -----------------------------------------------------
  // Only addresses of this page's own site are fetched.
  async function fetchSameOrigin(what, value) {
    const url = new URL(value, location.href);
    if (url.origin !== location.origin) throw new Error(`${what}=${value}: not on this page's site`);
    const response = await fetch(url);
    if (!response.ok) throw new Error(`${what}=${value}: ${response.status} ${response.statusText}`);
    return { url, data: new Uint8Array(await response.arrayBuffer()) };
  }

  async function unattended(params) {
    const set = await fetchSameOrigin("set", params.get("set"));
    const name = plainName(decodeURIComponent(set.url.pathname.split("/").pop()) || "set");
    setChosen({ name, files: [{ path: name, data: set.data, mtime: 0 }], single: true });
    // Without answers a person answers at the page's screen.
    let answers;
    if (params.has("hdimage")) {
      output = "new-image";
      imageSize = params.get("hdimage");
    }
    if (params.has("answers")) answers = new TextDecoder().decode((await fetchSameOrigin("answers", params.get("answers"))).data);
    await run(answers);
  }

  // For tests and embedding pages: the screen's text, how many times the
  // installer has waited for a key, and the PC key of a key event.
  window.setload = {
    screenText,
    pcKey,
    get keyWaits() { return keyWaits; },
    get waitingForKey() { return waitingForKey; },
    get status() { return finished; },
  };

  const params = new URLSearchParams(location.search);
  if (params.has("set")) {
    unattended(params).catch((e) => {
      say(`setload: ${e.message}`);
      document.title = "setload: done 2";
    });
  }
})();
