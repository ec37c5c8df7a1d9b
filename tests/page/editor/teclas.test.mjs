// The editor's keys in a real browser against the real program: keys held
// with Ctrl are the browser's, and Space plays and pauses instead of pressing
// the button clicked last.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, noteSaves } from "../tolvana.mjs";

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
