// Runs the real program from a temporary install folder and drives its page
// in Debian's Chromium. Nothing leaves 127.0.0.1.
import { spawn, execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const BINARY = process.env.TLV_BINARY;
export const SOURCE = process.env.TLV_SOURCE;
export const SHOTS = process.env.TLV_SHOTS || path.join(os.tmpdir(), "tlv_page_shots");
// The program's version as the build wrote it into the identity header, so
// the tests follow a version bump.
export const VERSION = /kAppVersion = "([^"]+)"/.exec(fs.readFileSync(process.env.TLV_IDENTITY, "utf-8"))[1];
const WAIT = 300000;  // only a bound for a hang: a page on a busy machine is slow, not broken

export function which(name) {
  for (const dir of (process.env.PATH || "").split(":")) {
    const p = path.join(dir, name);
    try { fs.accessSync(p, fs.constants.X_OK); return p; } catch {}
  }
  return null;
}

// A copy of the binary with its own data, clips and output folders.
export class Install {
  constructor({ clips = true, ffmpeg = true, mirvo = false } = {}) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), "tlv_page_"));
    this.exe = path.join(this.root, "tolvana");
    fs.copyFileSync(BINARY, this.exe);
    fs.chmodSync(this.exe, 0o755);
    this.data = path.join(this.root, "data");
    this.clips = path.join(this.root, "clips");
    this.out = path.join(this.root, "salida");
    fs.mkdirSync(this.data);
    fs.mkdirSync(path.join(this.root, "sin-programas"));
    this.env = {
      ...process.env,
      TLV_CLIPS: this.clips,
      TLV_OUT: this.out,
      TLV_DESCARGAS: path.join(this.root, "descargas"),
      HOME: this.root,
      // The start-up's update check never leaves the machine.
      KALTO_UPDATE_URL: "http://127.0.0.1:9/version.json",
      // No ffmpeg and no browser on the search path: ffmpeg only when the
      // settings name it, and showing the window starts nothing.
      PATH: path.join(this.root, "sin-programas"),
    };
    delete this.env.DISPLAY;
    delete this.env.WAYLAND_DISPLAY;
    if (clips) {
      const summary = execFileSync("python3", [path.join(SOURCE, "tests", "fixtures", "make_clips.py"),
        this.clips, "--data", this.data]);
      this.fixture = JSON.parse(summary.toString("utf-8"));
    }
    let ini = "";
    if (mirvo) {
      // The recorder installed but not running: its folder holds Mirvo.exe.
      this.mirvo = path.join(this.root, "Mirvo");
      fs.mkdirSync(this.mirvo);
      fs.writeFileSync(path.join(this.mirvo, "Mirvo.exe"), "");
      ini += "[general]\r\nmirvo = " + this.mirvo + "\r\n";
    }
    if (ffmpeg) ini += "[ffmpeg]\r\nruta = " + which("ffmpeg") + "\r\n";
    if (ini) fs.writeFileSync(path.join(this.data, "tolvana.ini"), ini);
  }

  // Copies a fixture clip under another name, with a sidecar of its own.
  addClip(from, to, sidecar) {
    const dst = path.join(this.clips, ...to.split("/"));
    fs.copyFileSync(path.join(this.clips, ...from.split("/")), dst);
    fs.writeFileSync(dst.replace(/\.mp4$/, ".json"), JSON.stringify(sidecar));
  }

  async start() {
    this.proc = spawn(this.exe, ["--no-window", "--no-tray"], {
      cwd: this.root, env: this.env, stdio: ["ignore", "ignore", "ignore"],
    });
    this.exited = new Promise(resolve => this.proc.on("exit", code => resolve(code)));
    const record = path.join(this.data, "instancia.json");
    const deadline = Date.now() + WAIT;
    while (Date.now() < deadline) {
      try {
        const rec = JSON.parse(fs.readFileSync(record, "utf-8"));
        if (rec.pid === this.proc.pid) { this.port = rec.port; return this; }
      } catch {}
      if (this.proc.exitCode !== null) throw new Error("the program ended early");
      await new Promise(r => setTimeout(r, 50));
    }
    throw new Error("no instance record");
  }

  get url() { return "http://127.0.0.1:" + this.port + "/"; }

  async close() {
    if (this.proc && this.proc.exitCode === null && this.proc.signalCode === null) {
      this.proc.kill("SIGKILL");
      await this.exited;
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Debian's Chromium, headless, with a fresh profile; never a downloaded one.
export async function browser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tlv_chromium_"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1440, height: 900 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    timeout: WAIT,
  });
  context.setDefaultTimeout(WAIT);
  // The page may load only what the program serves on loopback.
  context.foreign = [];
  await context.route(url => !/^http:\/\/127\.0\.0\.1:\d+\//.test(url.href), route => {
    context.foreign.push(route.request().url());
    return route.abort();
  });
  context.cleanup = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return context;
}

export async function shot(page, name, fullPage = false) {
  fs.mkdirSync(SHOTS, { recursive: true });
  if (fullPage) await page.evaluate(() => document.querySelector("main.content").scrollTo(0, 0));
  await page.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage });
}

// Elements of the live page with an inline event attribute (onclick=,
// oninput=, onerror=…), as "tag[attribute]": every control reaches its code
// through data-action and its part's listener, so none may be left.
export function inlineHandlers(page) {
  return page.evaluate(() => {
    const found = [];
    for (const el of document.querySelectorAll("*"))
      for (const a of el.attributes)
        if (/^on[a-z]+$/i.test(a.name)) found.push(el.tagName.toLowerCase() + "[" + a.name + "]");
    return found;
  });
}

// Controls of the live page that a click works and Tab does not reach, as
// "tag[action] text": each is a button, a field, a link with an address, or
// has tabindex="0" and a role that says what Enter does with it. Left out are
// the mouse's twins of a button beside them: the hint line of "＋ 🎵 Música"
// and an exported video's cover (its "▶ Ver").
export function keyless(page) {
  return page.evaluate(() => {
    const native = el => /^(BUTTON|INPUT|SELECT|TEXTAREA|SUMMARY)$/.test(el.tagName) || (el.tagName === "A" && el.hasAttribute("href"));
    return [...document.querySelectorAll("[data-action], [data-change], [data-input]")]
      .filter(el => el.getClientRects().length > 0 && !el.closest("[inert]") && !el.matches(".mushint, #exports img"))
      .filter(el => el.tabIndex < 0 || (!native(el) && !el.getAttribute("role")))
      .map(el => el.tagName.toLowerCase() + "[" + (el.dataset.action || el.dataset.change || el.dataset.input) + "] " + el.textContent.trim().slice(0, 30));
  });
}

// Tab and Shift+Tab, more times than the dialog `sel` has controls, never
// leave it.
export async function tabsStayIn(page, sel) {
  const activeIn = () => page.evaluate(sel => document.querySelector(sel).contains(document.activeElement), sel);
  const n = await page.evaluate(sel => focusables(document.querySelector(sel)).length, sel);
  if (!(n > 0)) throw new Error(sel + " has no controls");
  for (let i = 0; i <= n; i++) {
    await page.keyboard.press("Tab");
    if (!await activeIn()) throw new Error(sel + ": Tab " + i + " left the dialog");
  }
  for (let i = 0; i <= n; i++) {
    await page.keyboard.press("Shift+Tab");
    if (!await activeIn()) throw new Error(sel + ": Shift+Tab " + i + " left the dialog");
  }
}

// A new tab of the install with its script errors kept in page.errors.
// `watch(page)` runs before the page loads (to note its requests); `ready`
// is what the page shows once it is up (the first clip row unless told;
// null waits for nothing more than the load).
export async function pageOf(context, install, { watch, ready = "#list .row" } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", e => page.errors.push(String(e)));
  if (watch) watch(page);
  await page.goto(install.url);
  if (ready) await page.locator(ready).first().waitFor();
  return page;
}

// Notes every POST the page sends in page.posts as { path, body } (the body
// read as JSON).
export function notePosts(page) {
  page.posts = [];
  page.on("request", r => {
    if (r.method() === "POST") page.posts.push({ path: new URL(r.url()).pathname, body: r.postDataJSON() });
  });
}

// Notes every edit the page saves in page.saves.
export function noteSaves(page) {
  page.saves = [];
  page.on("request", r => {
    if (r.method() === "POST" && r.url().endsWith("/api/edicion")) page.saves.push(r.postDataJSON());
  });
}

// Every message the page shows, in order, in window.TOASTS: the line itself
// hides after 3.2 s.
export async function keepToasts(page) {
  await page.evaluate(() => {
    window.TOASTS = [];
    const show = toast;
    toast = (text, failed) => { TOASTS.push(text); show(text, failed); };
  });
}

// Opens a clip by a click on its row and waits for its editor; with
// `media`, also for the video's first facts.
export async function openClip(page, id, { media = false } = {}) {
  const rows = page.locator("#list .row");
  const i = await rows.evaluateAll((els, id) => els.findIndex(e => e.dataset.id === id), id);
  if (i < 0) throw new Error("not listed: " + id);
  await rows.nth(i).click();
  await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && EDITOR.work() && document.querySelector("#edtl .edp"), id);
  if (media) await page.waitForFunction(() => document.getElementById("vid").readyState >= 1);
}

// Renders that wait: the settings name a stand-in for ffmpeg that runs the
// real one, except that a render (ffmpeg asked for its progress) waits while
// a gate file exists, so its job stays running as long as a test needs.
// While it waits it reports the progress that `advance(n)` set last (none
// before): n × 2 ms of output on a progress pipe, n tenths of a frame in a
// progress file, so a test moves a job's bar a little when it wants.
// `release()` lets every waiting render go on; `hold()` closes the gate again
// for the renders that start from then on.
export function holdRenders(install) {
  const dir = path.join(install.root, "ffmpeg-retenido");
  fs.mkdirSync(dir, { recursive: true });
  const gate = path.join(dir, "cerrado");
  fs.writeFileSync(gate, "");
  const script = path.join(dir, "ffmpeg");
  const log = path.join(dir, "esperando");
  const progress = path.join(dir, "avance");
  fs.writeFileSync(script, "#!/bin/sh\n" +
    "case \" $* \" in *\" -progress \"*)\n" +
    "  echo x >> '" + log + "'\n" +
    "  to=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -progress ] && to=\"$a\"; prev=\"$a\"; done\n" +
    "  while [ -e '" + gate + "' ]; do\n" +
    "    if [ -e '" + progress + "' ]; then\n" +
    "      IFS= read -r n < '" + progress + "'\n" +
    "      if [ \"$to\" = pipe:1 ]; then echo \"out_time_us=$((n * 2000))\"; else echo \"frame=$((n / 10)).$((n % 10))\" >> \"$to\"; fi\n" +
    "    fi\n" +
    "    '" + which("sleep") + "' 0.05\n" +
    "  done;;\n" +
    "esac\n" +
    "exec '" + which("ffmpeg") + "' \"$@\"\n");
  fs.chmodSync(script, 0o755);
  fs.symlinkSync(which("ffprobe"), path.join(dir, "ffprobe"));
  const ini = path.join(install.data, "tolvana.ini");
  const before = fs.existsSync(ini) ? fs.readFileSync(ini, "utf-8") : "";
  fs.writeFileSync(ini, before.replace(/\[ffmpeg\]\r\nruta = [^\r\n]*\r\n/, "") + "[ffmpeg]\r\nruta = " + script + "\r\n");
  return {
    release: () => fs.rmSync(gate, { force: true }),
    hold: () => fs.writeFileSync(gate, ""),
    advance: n => {
      fs.writeFileSync(progress + ".tmp", String(Math.round(n)) + "\n");
      fs.renameSync(progress + ".tmp", progress);
    },
    // How many renders have reached the gate so far.
    reached: () => { try { return fs.readFileSync(log, "utf-8").split("\n").filter(Boolean).length; } catch { return 0; } },
  };
}

// Polls `ready` (which may be async) until it holds. The bound only turns a
// hang into a failure that says what was awaited: a loop without one kept a
// failed step waiting until ctest's own bound for the whole file.
export async function until(ready, what) {
  const deadline = Date.now() + WAIT;
  while (!(await ready())) {
    if (Date.now() >= deadline) throw new Error("never came: " + what);
    await new Promise(r => setTimeout(r, 20));
  }
}

// Waits until `held` (holdRenders) has seen more than `n` renders at its gate.
export async function renderAtGate(held, n) {
  await until(() => held.reached() > n, "render number " + (n + 1) + " at the gate");
}

// Waits until the page has taken in `n` more job lists from now on: each
// poll asks for the next list only after it has drawn the last one, so the
// (n+1)-th request seen means n lists drawn.
export async function pollsPass(page, n) {
  let seen = 0;
  await page.waitForRequest(r => r.url().endsWith("/api/trabajos") && ++seen > n);
}

// Forwards every request to the program's current port; with no program
// there, the connection is dropped as a stopped program drops it.
export async function relay() {
  const r = { port: 0, target: null };
  r.server = http.createServer((req, res) => {
    if (!r.target) { req.socket.destroy(); return; }
    const host = "127.0.0.1:" + r.target;
    const headers = { ...req.headers, host: host };
    if (headers.origin) headers.origin = "http://" + host;
    const up = http.request({ host: "127.0.0.1", port: r.target, method: req.method, path: req.url, headers: headers }, answer => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    up.on("error", () => req.socket.destroy());
    req.pipe(up);
  });
  await new Promise(resolve => r.server.listen(0, "127.0.0.1", resolve));
  r.port = r.server.address().port;
  r.url = "http://127.0.0.1:" + r.port + "/";
  r.close = () => new Promise(resolve => { r.server.closeAllConnections(); r.server.close(resolve); });
  return r;
}

// Stops the program as a crash would, and starts it again (a new token).
export async function stop(install) {
  install.proc.kill("SIGKILL");
  await install.exited;
  fs.rmSync(path.join(install.data, "instancia.json"), { force: true });
}

// The page's own question before an act (its dialog, never the browser's):
// waits for it, answers with the act's button (named `act`) or, without
// one, «Cancelar», and gives back what it asked.
export async function answer(page, act) {
  const box = page.locator("#askmodal.on");
  await box.waitFor();
  const asked = await page.locator("#askText").textContent();
  await box.getByRole("button", { name: act || "Cancelar", exact: true }).click();
  await box.waitFor({ state: "detached" });
  return asked;
}
