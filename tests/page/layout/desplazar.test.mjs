// The scrolling keys move the content wherever the focus rests outside a
// field: after the page loads, after a tab is chosen with the pointer (the
// keyboard's place goes into its content) and after one is chosen with the
// keyboard (the focus stays on the tab, and the page keys still move the
// content). Only the content's band scrolls, so these keys must reach it.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, SOURCE } from "../tolvana.mjs";

const band = page => page.evaluate(() => {
  const m = document.querySelector("main.content");
  return { top: m.scrollTop, max: m.scrollHeight - m.clientHeight };
});

// Presses `key` and waits until the content's scroll position satisfies
// `where` ("down" or "up" from where it was, "end" as long as the content
// was when the key went down, which may grow meanwhile, "top").
async function scrolls(page, key, where) {
  const before = await band(page);
  await page.keyboard.press(key);
  await page.waitForFunction(([where, was]) => {
    const m = document.querySelector("main.content");
    if (where === "down") return m.scrollTop > was.top;
    if (where === "up") return m.scrollTop < was.top;
    if (where === "end") return m.scrollTop >= was.max - 1;
    return m.scrollTop === 0;
  }, [where, before]);
}

test("the scrolling keys move the content", async t => {
  const install = new Install();
  // The user manual beside the program, as installed: the help tab is long.
  fs.cpSync(path.join(SOURCE, "manual"), path.join(install.root, "manual"), { recursive: true });
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  await page.setViewportSize({ width: 900, height: 700 });
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await t.test("as the page has loaded", async () => {
      await page.waitForFunction(() => EDITOR.work() && document.querySelector("#edtl .edp"));
      assert.ok((await band(page)).max > 0, "the clips tab is longer than the window");
      await scrolls(page, "PageDown", "down");
      await scrolls(page, "End", "end");
      await scrolls(page, "Home", "top");
    });

    for (const [name, ready] of [["Ajustes", "#s_general_firma"], ["Ayuda y manual", "#manDoc .manend"]]) {
      await t.test("«" + name + "» chosen with the pointer", async () => {
        await page.locator(".side .tab", { hasText: name }).click();
        await page.locator(ready).waitFor();
        assert.ok((await band(page)).max > 1000, "a long tab");
        await scrolls(page, "PageDown", "down");
        await scrolls(page, "Space", "down");
        await scrolls(page, "End", "end");
        await scrolls(page, "Home", "top");
      });
    }

    await t.test("«Ajustes» chosen with the keyboard: the focus stays on the tab, the page keys move the content", async () => {
      const tab = page.locator(".side .tab", { hasText: "Ajustes" });
      await page.locator(".side .tab", { hasText: "Exportados" }).focus();
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.locator("#s_general_firma").waitFor();
      assert.equal(await tab.evaluate(el => el === document.activeElement), true);
      await scrolls(page, "PageDown", "down");
      await scrolls(page, "End", "end");
      await scrolls(page, "PageUp", "up");
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
