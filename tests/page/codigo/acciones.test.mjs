// Every control of the page reaches its code through data-action (or
// data-change, data-input) and one listener per part: the page's files hold
// no inline event attribute, and the live page holds none on any tab or in
// any dialog; and every one of those controls is within Tab's reach. The
// dialogs that need outside services (publish, news, the install question)
// are checked where their own tests open them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, SOURCE, browser, inlineHandlers, keyless, shot, which } from "../tolvana.mjs";
import { musicFake, openverseItem } from "../musica/fake.mjs";

const PAGE = path.join(SOURCE, "assets", "page");
// An event attribute as markup writes it: a blank, on<event> and "=" at once
// (code writes "x.onload = f" or "const onda = 1").
const INLINE = /\son[a-z]+=/i;

test("the source check finds event attributes in markup and nothing else", () => {
  const cases = [
    [`'<a onclick="openUrl(x)">'`, true],
    [`' onchange="musSet(' + c + ')"><i></i>'`, true],
    [`'<img src="' + src + '" onerror="this.remove()">'`, true],
    [`<img src=x ONERROR=alert(1)>`, true],
    [`'<button class="btn" data-action="ajSave">'`, false],
    [`const onda = 1;`, false],
    [`img.onload = () => done();`, false],
  ];
  for (const [text, hit] of cases) assert.equal(INLINE.test(text), hit, text);
});

test("the page's files hold no inline event attribute", () => {
  const files = fs.readdirSync(PAGE).filter(f => /\.(js|html)$/.test(f));
  assert.ok(files.includes("index.html") && files.includes("clips.js") && files.includes("ajustes.js"), files.join(" "));
  const found = [];
  for (const f of files) {
    fs.readFileSync(path.join(PAGE, f), "utf-8").split("\n").forEach((line, i) => {
      if (INLINE.test(line)) found.push(f + ":" + (i + 1) + ": " + line.trim());
    });
  }
  assert.deepEqual(found, []);
});

function ffmpeg(args) {
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args]);
}

// A song in the library, a finished video with its cover and the manual as it
// ships: every tab has its controls drawn.
function setUp(install) {
  const library = path.join(install.data, "musica");
  fs.mkdirSync(library, { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=6", "-c:a", "aac", "-b:a", "64k", path.join(library, "Primera.m4a")]);
  fs.mkdirSync(install.out, { recursive: true });
  const video = path.join(install.out, "hecho_vertical.mp4");
  fs.writeFileSync(video, "");
  ffmpeg(["-f", "lavfi", "-i", "testsrc2=s=360x640:d=1", "-frames:v", "1", video.replace(/\.mp4$/, ".jpg")]);
  fs.writeFileSync(path.join(install.out, "exportados.jsonl"), JSON.stringify({
    fecha: "2026-12-05 12:30:00", clip: "x.mp4", formato: "vertical", archivo: video, duracion: 12.5, titulo: "Hecho" }) + "\n");
  fs.mkdirSync(path.join(install.root, "manual"));
  for (const f of ["manual_es.md", "manual_en.md"]) fs.copyFileSync(path.join(SOURCE, "manual", f), path.join(install.root, "manual", f));
}

test("no inline event attribute, and no control out of Tab's reach, on any tab or in any dialog", async t => {
  const install = new Install();
  musicFake(install, [openverseItem("a1", "Rock de prueba", "by")]);
  setUp(install);
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  const none = async where => {
    assert.deepEqual(await inlineHandlers(page), [], where);
    assert.deepEqual(await keyless(page), [], where + ": out of Tab's reach");
  };
  const tab = name => page.locator(`.side [data-tab="${name}"]`).click();
  const menu = async item => {
    await page.locator(".edlab .btn", { hasText: "＋ 🎵 Música" }).click();
    await page.locator("#musmenu:not(.hide) .mitem").first().waitFor();
    if (item) await page.locator("#musmenu .mitem", { hasText: item }).click();
  };
  try {
    await page.goto(install.url);
    await page.waitForFunction(() => EDITOR.work() && document.querySelector("#edtl .edp"));

    await t.test("the clips tab: list, selection bar and clip detail", async () => {
      await page.locator("#list .row .tick").first().click();
      await page.locator("#selbar:not(.hide)").waitFor();
      assert.equal(await page.locator("#selcount").innerText(), "1 elegido");
      await none("clips");
      await page.locator("#selbar .btn", { hasText: "Desmarcar" }).click();
      await page.locator("#selbar.hide").waitFor({ state: "attached" });
    });

    await t.test("the music menu, a channel and its credit dialog", async () => {
      await menu(null);
      await none("music menu");
      await page.locator("#musmenu .mitem.song", { hasText: "Primera" }).click();
      await page.locator("#musLanes .muslab").waitFor();
      await page.locator("#credmodal.on").waitFor();
      await page.locator("#credOrig").selectOption("ncs");
      await page.locator("#credInfo .btn").waitFor();
      await none("channel and credit dialog");
      await page.locator("#credmodal .btn", { hasText: "Cancelar" }).click();
      await page.locator("#credmodal.on").waitFor({ state: "detached" });
    });

    await t.test("the libraries dialog", async () => {
      await menu("Librerías de música gratis…");
      await page.locator("#libmodal.on").waitFor();
      await none("libraries");
      await page.locator("#libmodal .btn", { hasText: "Cerrar" }).click();
      await page.locator("#libmodal.on").waitFor({ state: "detached" });
    });

    await t.test("the search dialog with a result", async () => {
      await menu("Buscar música gratis…");
      await page.locator("#srchmodal.on").waitFor();
      await page.locator("#srchQ").fill("rock");
      await page.locator("#srchBtn").click();
      await page.locator("#srchRes .srow").first().waitFor();
      await none("search");
      await page.locator("#srchmodal .btn", { hasText: "Cerrar" }).first().click();
      await page.locator("#srchmodal.on").waitFor({ state: "detached" });
    });

    await t.test("the donation picker", async () => {
      await page.locator(".foot .btn", { hasText: "Apóyame" }).click();
      await page.locator("#donPick:not(.hide)").waitFor();
      await none("donation picker");
      await page.keyboard.press("Escape");
      await page.locator("#donPick.hide").waitFor({ state: "attached" });
    });

    await t.test("the director's plan", async () => {
      await tab("director");
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.locator("#dirCount").waitFor();
      await page.waitForFunction(() => DIRECTOR.idle());
      await none("director");
    });

    await t.test("the exports", async () => {
      await tab("exportados");
      await page.locator("#exports .tile").waitFor();
      await none("exports");
    });

    await t.test("the settings", async () => {
      await tab("ajustes");
      await page.locator("#ffState").waitFor();
      await page.locator("#red-youtube").waitFor();
      await none("settings");
      await shot(page, "60-ajustes-acciones");
    });

    await t.test("help and the manual", async () => {
      await tab("ayuda");
      await page.locator("#manToc li").first().waitFor();
      await page.locator("#mUpd .btns").waitFor();
      await none("help");
    });
    assert.deepEqual(errors, []);
    assert.deepEqual(context.foreign, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
