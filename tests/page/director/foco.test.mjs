// The director's plan is drawn again after every change; the keyboard keeps
// its place in it: Tab after typing lands on the next control, the arrows in
// a selector stay in it, and a caret in the title stays where it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser } from "../tolvana.mjs";

const active = page => page.evaluate(() => document.activeElement.id || document.activeElement.tagName);

// Runs an action and waits for the plan request it causes to be answered.
async function planned(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
  await action();
  const body = (await answer).request().postDataJSON();
  await page.waitForFunction(() => DIRECTOR.idle());
  return body.receta;
}

test("the keyboard keeps its place in the director's plan", async t => {
  const install = new Install({ clips: true });
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();
    await page.locator(".side .tab", { hasText: "Director IA" }).click();
    await planned(page, () => page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click());
    await page.locator("#dirCount").waitFor();

    await t.test("typing in «Cuántas» and Tab lands on «Cuáles»", async () => {
      await page.locator("#dirCount").fill("3");
      const recipe = await planned(page, () => page.keyboard.press("Tab"));
      assert.equal(recipe.cantidad, 3);
      assert.equal(await page.locator("#dirCount").inputValue(), "3");
      assert.equal(await active(page), "dirOrder");
      await page.keyboard.press("Tab");
      assert.equal(await active(page), "dirPeriod");
    });

    await t.test("the arrows in «Cuáles» change it and the focus stays", async () => {
      await page.locator("#dirOrder").focus();
      const recipe = await planned(page, () => page.keyboard.press("ArrowDown"));
      assert.equal(recipe.orden, "mejores");
      assert.equal(await active(page), "dirOrder");
      assert.equal(await page.locator("#dirOrder").inputValue(), "mejores");
      const back = await planned(page, () => page.keyboard.press("ArrowUp"));
      assert.equal(back.orden, "recientes");
      assert.equal(await active(page), "dirOrder");
    });

    await t.test("a switch toggled with Space keeps the focus, and Tab goes on from it", async () => {
      const sw = page.locator("#dirPlan .dirsw", { hasText: "Solo tiros a la cabeza" }).locator("input");
      await sw.focus();
      const recipe = await planned(page, () => page.keyboard.press(" "));
      assert.deepEqual(recipe.requiere, ["headshot"]);
      assert.equal(await page.evaluate(() => document.activeElement.closest(".dirsw").textContent), "Solo tiros a la cabeza");
      assert.equal(await page.evaluate(() => document.activeElement.checked), true);
    });

    await t.test("a redraw while typing the title keeps the caret", async () => {
      const title = page.locator("#dirTitle");
      await title.fill("Mi video");
      await title.press("Home");
      await title.press("ArrowRight");
      await title.press("ArrowRight");
      // The job poll or a plan answer draws the plan again under the caret.
      await page.evaluate(() => DIRECTOR.render());
      assert.equal(await active(page), "dirTitle");
      assert.deepEqual(await page.evaluate(() => [document.activeElement.selectionStart, document.activeElement.selectionEnd]), [2, 2]);
      await page.keyboard.type("X");
      assert.equal(await title.inputValue(), "MiX video");
    });
    await t.test("«Entender pedido» clicked by the mouse has the focus again once answered", async () => {
      const answered = page.waitForResponse(r => r.url().endsWith("/api/director/entender"));
      await page.locator("#dirPrompt").fill("cinco bajas con rock");
      await page.locator("#dirGo").click();
      await answered;
      await page.waitForFunction(() => !document.getElementById("dirGo").disabled);
      assert.equal(await active(page), "dirGo");
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
