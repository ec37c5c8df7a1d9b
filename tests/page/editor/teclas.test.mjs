// The editor's keys in a real browser against the real program: keys held
// with Ctrl are the browser's, and Space plays and pauses instead of pressing
// the button clicked last.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, noteSaves, which } from "../tolvana.mjs";

async function openPage(context, install) {
  const page = await pageOf(context, install, { watch: noteSaves, ready: null });
  await page.waitForFunction(() => EDITOR.work() && CLIPS.detail() && document.querySelector("#edtl .edp"));
  await page.waitForFunction(() => document.getElementById("vid").readyState >= 1);
  return page;
}

// Every save sent has been answered and drawn.
async function settled(page) {
  await page.waitForFunction(() => !EDITOR.saving());
}

const pieces = page => page.evaluate(() => EDITOR.work().piezas.map(p => [p.a, p.b, p.on]));

test("editor keys", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await page.evaluate(() => { const v = document.getElementById("vid"); v.pause(); v.currentTime = EDITOR.dur() / 2; });
    await page.locator("#topTitle").click();

    await t.test("Ctrl+S and Ctrl+P change nothing in the editor", async () => {
      const before = await pieces(page);
      await page.keyboard.press("Control+s");
      await page.keyboard.press("Control+p");
      await page.keyboard.press("Alt+l");
      // A plain key after them is handled: it proves the keys reached the page.
      await page.keyboard.press("s");
      await page.waitForFunction(n => EDITOR.work().piezas.length === n + 1, before.length);
      await settled(page);
      assert.equal(page.saves.length, 1, "only the plain S split the clip");
      assert.equal(page.saves[0].piezas.length, before.length + 1);
      assert.equal(await page.evaluate(() => EDITOR.work().lentos.length === (CLIPS.detail().edicion.lentos || []).length), true, "Alt+L added no slow span");
      assert.equal(await page.evaluate(() => EDITOR.previewing()), false, "Ctrl+P started no preview");
    });

    await t.test("Space after «Quitar pedazo» plays and pauses, and the piece stays removed", async () => {
      const toggle = page.locator("#edToggle");
      assert.match(await toggle.innerText(), /Quitar pedazo/);
      const saves = page.saves.length;
      await toggle.click();
      await page.waitForFunction(() => !EDITOR.work().piezas[EDITOR.piece()].on);
      await settled(page);
      assert.equal(page.saves.length, saves + 1);
      const removed = await pieces(page);
      assert.equal(await page.evaluate(() => document.activeElement.id), "edToggle", "the button keeps the focus");

      await page.keyboard.press(" ");
      await page.waitForFunction(() => !document.getElementById("vid").paused);
      await page.keyboard.press(" ");
      await page.waitForFunction(() => document.getElementById("vid").paused);
      await settled(page);
      assert.deepEqual(await pieces(page), removed, "the piece was not restored");
      assert.equal(page.saves.length, saves + 1, "nothing more was saved");
      assert.match(await toggle.innerText(), /Recuperar pedazo/);
      assert.deepEqual(page.errors, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});

// The music rows by keyboard: a part is reached with Tab and picked with
// Enter, Supr removes it, [ ] put its edges at the white line and , . move
// where its song starts; cut row titles and lines show whole on hover.
test("music parts by keyboard, and whole row texts on hover", async t => {
  const install = new Install();
  // A song in the library: 20 s of a tone.
  fs.mkdirSync(path.join(install.data, "musica"), { recursive: true });
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=20",
    "-c:a", "aac", "-b:a", "64k", path.join(install.data, "musica", "prueba.m4a")]);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("a clip row's title and line carry their whole text as hover text", async () => {
      const row = page.locator("#list .row").first();
      const c = await page.evaluate(() => CLIPS.list()[0]);
      assert.equal(await row.locator(".rowtitle").getAttribute("title"), c.titulo);
      assert.equal(await row.locator(".rowline").getAttribute("title"), await row.locator(".rowline").innerText());
    });

    await t.test("a music part: Tab, Enter, [ ], , . and Supr", async () => {
      // A song of the library as a channel of this clip.
      await page.evaluate(() => MUSICA.lib().then(() => MUSICA.add("prueba.m4a", "prueba", "propia", false, "")));
      await settled(page);
      await page.locator("#musLanes [data-action=musSplit]").focus();
      await page.evaluate(() => { const v = document.getElementById("vid"); v.currentTime = EDITOR.dur() / 2; });
      await page.keyboard.press("Enter");  // ✂ at the white line: two parts
      await settled(page);
      const parts = page.locator("#musLanes .mpart");
      assert.equal(await parts.count(), 2);
      await parts.nth(1).focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => MUSICA.selected() && MUSICA.selected().p === 1);
      assert.equal(await page.evaluate(() => document.activeElement.matches("#musLanes .mpart[data-p='1']")), true);
      // Its start to the white line, set later in the video.
      await page.evaluate(() => { const v = document.getElementById("vid"); v.currentTime = EDITOR.dur() * 0.9; });
      const before = await page.evaluate(() => EDITOR.work().musica[0].partes[1].a);
      await page.keyboard.press("[");
      await settled(page);
      const after = await page.evaluate(() => EDITOR.work().musica[0].partes[1].a);
      assert.ok(after > before, after + " > " + before);
      // The song starts half a second later, and back.
      await page.keyboard.press(".");
      await settled(page);
      assert.equal(await page.evaluate(() => EDITOR.work().musica[0].desde), 0.5);
      await page.keyboard.press(",");
      await settled(page);
      assert.equal(await page.evaluate(() => EDITOR.work().musica[0].desde), 0);
      await page.keyboard.press("Delete");
      await settled(page);
      assert.equal(await page.evaluate(() => EDITOR.work().musica[0].partes[1].on), false);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
