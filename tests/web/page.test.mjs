// The web build in a real browser: serves build/web/site on 127.0.0.1,
// opens the page in headless Chromium (driven by playwright-core, pointed at
// the Chromium installed on this machine), installs the demo from a ZIP set
// unattended (?set=&answers=) and by typing its keys, and compares each
// installed tree (files, bytes, DOS dates) and manifest with those of the
// native installer on the same set.
//
//   node --test tests/web/
//
// SETLOAD_SITE (default build/web/site), SETLOAD_BIN (default
// build/release/setload) and CHROMIUM (default: chromium on PATH) say where
// things are; SETLOAD_SCREENSHOT, when set, is where the page's first screen
// is saved as a PNG. Without a site, an installer or a Chromium the tests
// are skipped with a message, except under CI=true, where they fail.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(path.join(root, "web", "package.json"));
const site = path.resolve(process.env.SETLOAD_SITE || path.join(root, "build/web/site"));
const bin = path.resolve(process.env.SETLOAD_BIN || path.join(root, "build/release/setload"));
const lib = path.join(path.dirname(bin), "tools/setload-lib/setload-lib");

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  return null;
}
const chromiumPath = findChromium();

function missing() {
  if (!fs.existsSync(path.join(site, "setload.wasm"))) return `no web build at ${site} (build it with emcmake, see README)`;
  if (!fs.existsSync(bin)) return `no native installer at ${bin}`;
  if (!fs.existsSync(lib)) return `no setload-lib at ${lib}`;
  if (!chromiumPath) return "no chromium on PATH (set CHROMIUM)";
  try { require.resolve("playwright-core"); } catch (e) { return "playwright-core is not installed (npm ci in web/)"; }
  return null;
}
const why = missing();
if (why && process.env.CI === "true") throw new Error(`the web test cannot run: ${why}`);
const skip = why ? `skipped: ${why}` : false;

// ---- fixtures -------------------------------------------------------------------------
const DISK_DATE = new Date(Date.UTC(1994, 2, 15, 12, 0, 0));

// The demo's two disk folders as a ZIP set, every file dated DISK_DATE
// (a checkout gives the files no dates of their own).
function makeDemoZip(file) {
  const { zipSync } = require("fflate");
  const entries = {};
  for (const disk of ["disk1", "disk2"]) {
    const dir = path.join(root, "examples/demo", disk);
    for (const name of fs.readdirSync(dir).sort())
      entries[`${disk}/${name}`] = [new Uint8Array(fs.readFileSync(path.join(dir, name))), { mtime: DISK_DATE }];
  }
  fs.writeFileSync(file, zipSync(entries));
}

// The same two disk folders as a folder set, dated DISK_DATE.
function makeDemoFolder(dir) {
  for (const disk of ["disk1", "disk2"]) {
    const from = path.join(root, "examples/demo", disk);
    fs.mkdirSync(path.join(dir, disk), { recursive: true });
    for (const name of fs.readdirSync(from)) {
      const to = path.join(dir, disk, name);
      fs.copyFileSync(path.join(from, name), to);
      fs.utimesSync(to, DISK_DATE, DISK_DATE);
    }
  }
}

// The folder set packed as a 7z by 7-Zip (the page's own 7z-wasm).
async function make7z(folder, file) {
  const SevenZip = require("7z-wasm");
  const z = await SevenZip({ print: () => {}, printErr: () => {} });
  z.FS.mkdir("/work");
  z.FS.mount(z.NODEFS, { root: path.dirname(file) }, "/work");
  z.FS.chdir("/work/" + path.basename(folder));
  const rc = z.callMain(["a", "-t7z", "/work/" + path.basename(file), "disk1", "disk2"]);
  assert.equal(rc, 0, "7-Zip wrote the 7z set");
}

// The DOS date and time of a host modification time, in the local zone
// (the tests run with TZ=UTC).
function dosStamp(date) {
  const d = new Date(date);
  return {
    date: ((d.getFullYear() - 1980) << 9) | ((d.getMonth() + 1) << 5) | d.getDate(),
    time: (d.getHours() << 11) | (d.getMinutes() << 5) | (d.getSeconds() >> 1),
  };
}

// Files of a host tree: relative path -> {data, date, time}.
function treeFiles(dir, prefix = "", out = {}) {
  for (const name of fs.readdirSync(dir).sort()) {
    const p = path.join(dir, name);
    const st = fs.statSync(p);
    if (st.isDirectory()) treeFiles(p, prefix + name + "/", out);
    else out[prefix + name] = { data: fs.readFileSync(p), ...dosStamp(st.mtime) };
  }
  return out;
}

// Files of a ZIP: name -> {data, date, time} with the DOS date and time of
// its central directory; folders are left out.
function zipFiles(bytes) {
  const { unzipSync } = require("fflate");
  const buf = Buffer.from(bytes);
  const data = unzipSync(new Uint8Array(bytes));
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) --end;
  assert.ok(end >= 0, "the ZIP has an end of central directory");
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const out = {};
  for (let i = 0; i < count; ++i) {
    assert.equal(buf.readUInt32LE(at), 0x02014b50, "central directory entry");
    const time = buf.readUInt16LE(at + 12), date = buf.readUInt16LE(at + 14);
    const nameLen = buf.readUInt16LE(at + 28), extraLen = buf.readUInt16LE(at + 30), commentLen = buf.readUInt16LE(at + 32);
    const name = buf.toString("utf8", at + 46, at + 46 + nameLen);
    if (!name.endsWith("/")) out[name] = { data: Buffer.from(data[name]), date, time };
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

function assertSameTree(web, native) {
  assert.deepEqual(Object.keys(web).sort(), Object.keys(native).sort(), "the same files");
  for (const name of Object.keys(native)) {
    assert.ok(web[name].data.equals(native[name].data), `${name}: the same bytes`);
    assert.equal(web[name].date, native[name].date, `${name}: the same DOS date`);
    assert.equal(web[name].time, native[name].time, `${name}: the same DOS time`);
  }
}

// ---- the server and the browser ---------------------------------------------------------
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".wasm": "application/wasm",
                ".zip": "application/zip", ".txt": "text/plain" };

// Serves the site, and the fixtures under /fixtures/, on 127.0.0.1 only.
function serve(fixtures) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const rel = decodeURIComponent(url.pathname).replace(/^\/+/, "") || "index.html";
    const base = rel.startsWith("fixtures/") ? fixtures : site;
    const file = path.resolve(base, rel.startsWith("fixtures/") ? rel.slice("fixtures/".length) : rel);
    if (!file.startsWith(base + path.sep) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function openBrowser() {
  const { chromium } = require("playwright-core");
  // Chromium's own background traffic would only meet this closed network.
  return chromium.launch({
    executablePath: chromiumPath,
    args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
}

// The bytes behind a link of the page (a blob: URL).
async function linkBytes(page, selector) {
  const href = await page.getAttribute(selector, "href");
  assert.match(href, /^blob:/);
  const text = await page.evaluate(async (url) => {
    const blob = await (await fetch(url)).blob();
    return new Promise((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
      reader.readAsDataURL(blob);
    });
  }, href);
  return Buffer.from(text, "base64");
}

// Presses Enter at each key wait (the welcome text, the drive, the
// directory, the closing text) until the run ends.
async function enterUntilDone(page) {
  for (let presses = 0; ; ++presses) {
    await page.waitForFunction(() => window.setload.waitingForKey || document.title.startsWith("setload: done"));
    if ((await page.title()).startsWith("setload: done")) return;
    assert.ok(presses < 10, "the install ends within ten keys");
    const waits = await page.evaluate(() => window.setload.keyWaits);
    await page.keyboard.press("Enter");
    await page.waitForFunction((n) => window.setload.keyWaits > n || document.title.startsWith("setload: done"), waits);
  }
}

async function manifestFiles(page) {
  const link = page.locator("#downloads a", { hasText: "manifest.json" });
  const href = await link.getAttribute("href");
  const text = await page.evaluate(async (url) => (await fetch(url)).text(), href);
  return JSON.parse(text).files;
}

// ---- the cases ------------------------------------------------------------------------------
let scratch, server, base, browser, native, nativeManifest;

async function setUp() {
  if (scratch) return;
  process.env.TZ = "UTC";
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "setload-web-"));
  const fixtures = path.join(scratch, "fixtures");
  fs.mkdirSync(fixtures);
  makeDemoZip(path.join(fixtures, "demo.zip"));
  makeDemoFolder(path.join(fixtures, "demo"));
  await make7z(path.join(fixtures, "demo"), path.join(fixtures, "demo.7z"));
  // Hostile sets: a member that climbs out, and a link.
  const { zipSync } = require("fflate");
  fs.writeFileSync(path.join(fixtures, "climbs.zip"), zipSync({
    "disk1/DISK.ID": [new Uint8Array(fs.readFileSync(path.join(root, "examples/demo/disk1/DISK.ID"))), { mtime: DISK_DATE }],
    "disk1/../../EVIL.TXT": [new Uint8Array([65]), { mtime: DISK_DATE }] }));
  const linked = path.join(scratch, "linked");
  fs.mkdirSync(path.join(linked, "disk1"), { recursive: true });
  fs.symlinkSync("/etc/passwd", path.join(linked, "disk1/PASSWD"));
  const tar = spawnSync("tar", ["-cf", path.join(fixtures, "linked.tar"), "-C", linked, "disk1"], { encoding: "utf8" });
  assert.equal(tar.status, 0, `tar: ${tar.stderr}`);
  const images = spawnSync(lib, ["image", "--size", "720K", "-o", fixtures, path.join(fixtures, "demo/disk1"),
                                 path.join(fixtures, "demo/disk2")], { env: { ...process.env, TZ: "UTC" }, encoding: "utf8" });
  assert.equal(images.status, 0, `setload-lib image: ${images.stderr}`);
  fs.copyFileSync(path.join(root, "examples/demo/answers.txt"), path.join(fixtures, "answers.txt"));
  const c = path.join(scratch, "native-c");
  fs.mkdirSync(c);
  const manifest = path.join(scratch, "native-manifest.json");
  const r = spawnSync(bin, ["--headless", "--answers", path.join(fixtures, "answers.txt"), "--set",
                            path.join(fixtures, "demo.zip"), "--drive", `C:=${c}`, "--manifest", manifest],
                      { env: { ...process.env, TZ: "UTC" }, encoding: "utf8" });
  assert.equal(r.status, 0, `the native install: ${r.stderr}`);
  native = treeFiles(c);
  nativeManifest = JSON.parse(fs.readFileSync(manifest, "utf8")).files;
  assert.ok(Object.keys(native).length >= 4, "the native install put the demo's files in place");
  server = await serve(fixtures);
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await openBrowser();
}

async function newPage() {
  const context = await browser.newContext({ timezoneId: "UTC", viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  return { page, errors };
}

test.after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

test("the demo installs unattended from its ZIP set, as the native installer installs it", { skip, timeout: 180000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html?set=fixtures/demo.zip&answers=fixtures/answers.txt`);
  await page.waitForFunction(() => document.title.startsWith("setload: done"), null, { timeout: 120000 });
  assert.equal(await page.title(), "setload: done 0");
  assertSameTree(zipFiles(await linkBytes(page, "#result")), native);
  // The digests of the page's manifest come from hash-wasm, the native
  // ones from libcrypto and zlib: they must agree.
  assert.deepEqual(await manifestFiles(page), nativeManifest);
  assert.deepEqual(errors, []);
});

test("an unattended run takes a set only from the page's own site", { skip, timeout: 60000 }, async () => {
  await setUp();
  const { page } = await newPage();
  await page.goto(`${base}/index.html?set=${encodeURIComponent("http://192.0.2.1/demo.zip")}&answers=fixtures/answers.txt`);
  await page.waitForFunction(() => document.title.startsWith("setload: done"), null, { timeout: 30000 });
  assert.equal(await page.title(), "setload: done 2");
  assert.match(await page.textContent("#messages"), /not on this page's site/);
});

test("hostile archives are refused before anything is unpacked", { skip, timeout: 60000 }, async () => {
  await setUp();
  for (const [set, message] of [["climbs.zip", /member "disk1\/\.\.\/\.\.\/EVIL\.TXT" climbs out of the archive/],
                                ["linked.tar", /member "disk1\/PASSWD" is a link/]]) {
    const { page } = await newPage();
    await page.goto(`${base}/index.html?set=fixtures/${set}&answers=fixtures/answers.txt`);
    await page.waitForFunction(() => document.title.startsWith("setload: done"), null, { timeout: 30000 });
    assert.equal(await page.title(), "setload: done 2", set);
    assert.match(await page.textContent("#messages"), message, set);
  }
});

test("keys reach the installer with their PC scan codes", { skip, timeout: 60000 }, async () => {
  await setUp();
  const { page } = await newPage();
  await page.goto(`${base}/index.html`);
  // [code, key, modifiers, BIOS key (scan code high, character low); 0xFFFF a break, -1 none]
  const cases = [
    ["KeyA", "a", {}, 0x1E61], ["KeyA", "A", { shiftKey: true }, 0x1E41], ["Digit1", "1", {}, 0x0231],
    ["Enter", "Enter", {}, 0x1C0D], ["Escape", "Escape", {}, 0x011B], ["Backspace", "Backspace", {}, 0x0E08],
    ["Tab", "Tab", {}, 0x0F09], ["Tab", "Tab", { shiftKey: true }, 0x0F00], ["Space", " ", {}, 0x3920],
    ["F1", "F1", {}, 0x3B00], ["F10", "F10", {}, 0x4400], ["F11", "F11", {}, 0x8500], ["F12", "F12", {}, 0x8600],
    ["F12", "F12", { shiftKey: true }, 0x8800], ["F1", "F1", { shiftKey: true }, 0x5400],
    ["F1", "F1", { ctrlKey: true }, 0x5E00], ["F1", "F1", { altKey: true }, 0x6800],
    ["ArrowUp", "ArrowUp", {}, 0x4800], ["ArrowDown", "ArrowDown", {}, 0x5000], ["ArrowLeft", "ArrowLeft", {}, 0x4B00],
    ["ArrowRight", "ArrowRight", {}, 0x4D00], ["ArrowLeft", "ArrowLeft", { ctrlKey: true }, 0x7300],
    ["ArrowRight", "ArrowRight", { ctrlKey: true }, 0x7400], ["Home", "Home", { ctrlKey: true }, 0x7700],
    ["End", "End", { ctrlKey: true }, 0x7500], ["PageUp", "PageUp", {}, 0x4900], ["Delete", "Delete", {}, 0x5300],
    ["KeyI", "i", { altKey: true }, 0x1700], ["KeyC", "c", { ctrlKey: true }, 0xFFFF],
    ["Pause", "Pause", { ctrlKey: true }, 0xFFFF], ["ShiftLeft", "Shift", { shiftKey: true }, -1],
  ];
  const got = await page.evaluate((cases) => cases.map(([code, key, mods]) =>
    window.setload.pcKey(new KeyboardEvent("keydown", { code, key, ...mods }))), cases);
  assert.deepEqual(got.map((k) => k.toString(16)), cases.map((c) => c[3].toString(16)));
});

test("the demo installs by keys typed into the page", { skip, timeout: 180000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html`);
  await page.setInputFiles("#pick-files", path.join(scratch, "fixtures/demo.zip"));
  await page.waitForFunction(() => !document.getElementById("start").disabled);
  await page.click("#start");
  const nextWait = async (seen) => {
    await page.waitForFunction((n) => window.setload.waitingForKey && window.setload.keyWaits > n ||
                                      document.title.startsWith("setload: done"), seen, { timeout: 60000 });
    return page.evaluate(() => window.setload.keyWaits);
  };
  let waits = await nextWait(0);
  const first = await page.evaluate(() => window.setload.screenText());
  assert.match(first, /Starfield Viewer/, "the welcome text is on the screen");
  if (process.env.SETLOAD_SCREENSHOT) await page.locator("#screen").screenshot({ path: process.env.SETLOAD_SCREENSHOT });
  // F12 belongs to the page: it changes the disk in A: and reaches no prompt.
  assert.match(await page.textContent("#media"), /\(1 of 2\)/);
  await page.keyboard.press("F12");
  await page.waitForFunction(() => /\(2 of 2\)/.test(document.getElementById("media").textContent));
  await page.keyboard.press("F12");
  await page.keyboard.press("F12");
  await page.waitForFunction(() => /\(1 of 2\)/.test(document.getElementById("media").textContent));
  assert.equal(await page.evaluate(() => window.setload.screenText()), first, "F12 left the prompt alone");
  // Enter at each prompt: the welcome text, the drive, the directory and
  // the closing text.
  for (let presses = 0; !(await page.title()).startsWith("setload: done"); ++presses) {
    assert.ok(presses < 10, "the install ends within ten keys");
    await page.keyboard.press("Enter");
    waits = await nextWait(waits);
  }
  assert.equal(await page.title(), "setload: done 0");
  assertSameTree(zipFiles(await linkBytes(page, "#result")), native);
  assert.deepEqual(errors, []);
});

test("a 7z set installs unattended into a new hard disk image", { skip, timeout: 180000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html?set=fixtures/demo.7z&answers=fixtures/answers.txt&hdimage=16M`);
  await page.waitForFunction(() => document.title.startsWith("setload: done"), null, { timeout: 120000 });
  assert.equal(await page.title(), "setload: done 0", await page.textContent("#messages"));
  assert.equal(await page.getAttribute("#result", "download"), "HD.IMG");
  const image = path.join(scratch, "web-hd.img");
  fs.writeFileSync(image, await linkBytes(page, "#result"));
  // The image's files, read back by the native tool, are the native install.
  const out = path.join(scratch, "web-hd");
  const r = spawnSync(lib, ["extract", "-d", out, image], { env: { ...process.env, TZ: "UTC" }, encoding: "utf8" });
  assert.equal(r.status, 0, `setload-lib extract: ${r.stderr}`);
  assertSameTree(treeFiles(path.join(out, "DISK1")), native);
  assert.deepEqual(await manifestFiles(page), nativeManifest);
  assert.deepEqual(errors, []);
});

test("a folder set chosen in the page installs into a directory tree", { skip, timeout: 180000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html`);
  await page.setInputFiles("#pick-folder", path.join(scratch, "fixtures/demo"));
  await page.waitForFunction(() => !document.getElementById("start").disabled);
  assert.match(await page.textContent("#set-name"), /demo \(6 files\)/);
  await page.click("#start");
  await enterUntilDone(page);
  assert.equal(await page.title(), "setload: done 0");
  assertSameTree(zipFiles(await linkBytes(page, "#result")), native);
  assert.deepEqual(errors, []);
});

test("two floppy images chosen together install into a directory tree", { skip, timeout: 180000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html`);
  await page.setInputFiles("#pick-files", [path.join(scratch, "fixtures/disk2.img"), path.join(scratch, "fixtures/disk1.img")]);
  await page.waitForFunction(() => !document.getElementById("start").disabled);
  await page.click("#start");
  await enterUntilDone(page);
  assert.equal(await page.title(), "setload: done 0");
  assertSameTree(zipFiles(await linkBytes(page, "#result")), native);
  assert.deepEqual(errors, []);
});

test("Ctrl+Break in the page asks whether to end, and Y ends the run as the user's", { skip, timeout: 120000 }, async () => {
  await setUp();
  const { page, errors } = await newPage();
  // ?set= without answers: a run for a person at the page.
  await page.goto(`${base}/index.html?set=fixtures/demo.zip`);
  await page.waitForFunction(() => window.setload.waitingForKey);
  const waits = await page.evaluate(() => window.setload.keyWaits);
  await page.keyboard.press("Control+Pause");
  await page.waitForFunction((n) => window.setload.keyWaits > n, waits);
  assert.match(await page.evaluate(() => window.setload.screenText()), /terminate installation \(Y\/N\)/);
  await page.keyboard.press("y");
  await page.waitForFunction(() => document.title.startsWith("setload: done"), null, { timeout: 60000 });
  assert.equal(await page.title(), "setload: done 3");
  assert.deepEqual(errors, []);
});

test("a hard disk image of the user's own is the output when chosen", { skip, timeout: 180000 }, async () => {
  await setUp();
  const mine = path.join(scratch, "MINE.IMG");
  const made = spawnSync(lib, ["hdimage", "--size", "16M", mine], { encoding: "utf8" });
  assert.equal(made.status, 0, `setload-lib hdimage: ${made.stderr}`);
  const { page, errors } = await newPage();
  await page.goto(`${base}/index.html`);
  await page.setInputFiles("#pick-files", path.join(scratch, "fixtures/demo.zip"));
  await page.setInputFiles("#pick-image", mine);
  await page.waitForFunction(() => /MINE\.IMG/.test(document.getElementById("image-name").textContent));
  assert.ok(await page.isChecked('input[name="out"][value="image"]'));
  await page.click("#start");
  await enterUntilDone(page);
  assert.equal(await page.title(), "setload: done 0");
  assert.equal(await page.getAttribute("#result", "download"), "MINE.IMG");
  const image = path.join(scratch, "web-mine.img");
  fs.writeFileSync(image, await linkBytes(page, "#result"));
  const out = path.join(scratch, "web-mine");
  const r = spawnSync(lib, ["extract", "-d", out, image], { env: { ...process.env, TZ: "UTC" }, encoding: "utf8" });
  assert.equal(r.status, 0, `setload-lib extract: ${r.stderr}`);
  assertSameTree(treeFiles(path.join(out, "DISK1")), native);
  assert.deepEqual(errors, []);
});
