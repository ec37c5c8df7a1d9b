// The music menu by keyboard: opened, it takes the focus, Up and Down move
// between its items, round from one end to the other, and Home and End go
// to the first and the last.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, openClip } from "../tolvana.mjs";

const focusedItem = page => page.evaluate(() => {
  const items = [...document.querySelectorAll("#musmenu .mitem")];
  return items.indexOf(document.activeElement);
});

test("Up, Down, Home and End move between the music menu's items", async () => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  try {
    await openClip(page, await page.evaluate(() => CLIPS.current()));
    await page.locator(".edgrid .btn", { hasText: "＋ 🎵 Música" }).click();
    await page.waitForFunction(() => document.querySelector("#musmenu:not(.hide)") && document.querySelector("#musmenu").contains(document.activeElement));
    const n = await page.locator("#musmenu .mitem").count();
    assert.ok(n >= 3, "the menu lists its items");
    assert.equal(await focusedItem(page), 0);
    // Each key, then where the focus is: down to the end and round, and back up.
    const steps = [["ArrowDown", 1], ["ArrowDown", 2]];
    for (let i = 3; i < n; i++) steps.push(["ArrowDown", i]);
    steps.push(["ArrowDown", 0], ["ArrowUp", n - 1], ["ArrowUp", n - 2]);
    // Home and End: the first and the last item.
    steps.push(["Home", 0], ["End", n - 1], ["Home", 0]);
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focusedItem(page), want, key + " → item " + want);
    }
    assert.equal(await page.locator("#musmenu:not(.hide)").count(), 1, "the menu stays open");
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
