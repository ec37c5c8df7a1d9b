// A save refused because another window stored a newer edit meanwhile: the
// question takes the focus from the control that made the change, so Tab
// reaches its choices at once and a key pressed again chooses nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, openClip } from "../tolvana.mjs";

const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);

test("a refused save puts the focus into the question", async () => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  const other = await pageOf(context, install);
  try {
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id, { media: true });
    await openClip(other, id);

    // This window's save is held on its way until the other window has
    // stored its own edit.
    let release;
    const gate = new Promise(r => { release = r; });
    let held = false;
    await page.route(/\/api\/edicion$/, async route => {
      held = true;
      await gate;
      await route.continue();
    });
    // The white line in the middle, where «✂ Partir» splits the piece.
    await page.evaluate(() => { const v = document.getElementById("vid"); v.pause(); v.currentTime = EDITOR.dur() / 2; });
    const split = page.locator("#detail [data-action=edSplit]");
    await split.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => EDITOR.saving());
    while (!held) await new Promise(r => setTimeout(r, 20));

    await other.evaluate(() => { EDITOR.work().lentos = []; EDITOR.changed(); });
    await settled(other);
    release();
    await page.locator("#edConflict .conflictrow").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches("#edConflict .conflictrow")), true);
    await page.keyboard.press("Enter");  // a key pressed again chooses nothing
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Conservar la mía");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Quedarme con la guardada");
    assert.equal(await page.locator("#edConflict .conflictrow").count(), 1, "the question is still open");
    assert.deepEqual(page.errors, []);
    assert.deepEqual(other.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
