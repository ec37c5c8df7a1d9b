// Typed settings are not lost: the save button stays in reach while the long
// form scrolls, leaving the tab with unsaved values asks first, and the
// values stay until they are saved or discarded.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, answer } from "../tolvana.mjs";

// The button is inside the window and nothing covers its middle.
async function reachable(page, sel) {
  return page.evaluate(sel => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    if (r.top < 0 || r.bottom > window.innerHeight || r.width === 0) return false;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return !!hit && el.contains(hit);
  }, sel);
}

test("typed settings are kept until saved or discarded", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  // The browser's own questions: none may come, the page asks in its own.
  const native = [];
  page.on("dialog", d => { native.push(d.message()); return d.dismiss(); });
  const ini = () => fs.readFileSync(path.join(install.data, "tolvana.ini"), "utf-8");
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();
    await page.locator(".side .tab", { hasText: "Ajustes" }).click();
    const firma = page.locator("#s_general_firma");
    await firma.waitFor();

    await t.test("the save button is in reach at the top, the middle and the end of the form", async () => {
      assert.ok(await page.evaluate(() => document.querySelector("main.content").scrollHeight > 2 * document.querySelector("main.content").clientHeight), "a long form");
      for (const y of [0, 0.5, 1]) {
        await page.evaluate(y => { const m = document.querySelector("main.content"); m.scrollTo(0, y * m.scrollHeight); }, y);
        assert.ok(await reachable(page, "#saveSettings"), "at " + y);
      }
      await page.evaluate(() => document.querySelector("main.content").scrollTo(0, 0));
      assert.equal(await page.locator("#ajDirtyLine").isVisible(), false);
    });

    await t.test("leaving with typed values asks; «Cancelar» stays with the values", async () => {
      await firma.fill("Quimbo TV");
      await page.locator("#ajDirtyLine").waitFor();
      for (const leave of [() => page.locator(".side .tab", { hasText: "Clips y ranking" }).click(),
        () => page.locator("#navHome").click(), () => page.locator("#navBack").click()]) {
        await leave();
        assert.match(await answer(page), /Hay ajustes sin guardar/);
        assert.equal(await page.locator("#tab-ajustes").isVisible(), true);
        assert.equal(await firma.inputValue(), "Quimbo TV");
      }
      // «Refrescar» draws the forms again and the typed value stays.
      await page.locator("#navRef").click();
      await page.locator("#toast", { hasText: "Vista actualizada" }).waitFor();
      assert.equal(await firma.inputValue(), "Quimbo TV");
    });

    await t.test("saved from the sticky bar: no more question", async () => {
      const saved = page.waitForResponse(r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST");
      await page.locator("#saveSettings").click();
      await saved;
      await page.locator("#ajDirtyLine.hide").waitFor({ state: "attached" });
      assert.match(ini(), /firma = Quimbo TV/);
      await page.locator(".side .tab", { hasText: "Clips y ranking" }).click();
      await page.locator("#tab-clips").waitFor();
      assert.equal(await page.locator("#askmodal.on").count(), 0);
    });

    await t.test("discarded when leaving: the stored value comes back", async () => {
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      await firma.waitFor();
      await page.waitForFunction(() => document.getElementById("s_general_firma").value === "Quimbo TV");
      await firma.fill("Otra firma");
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      assert.match(await answer(page, "Descartar y salir"), /Hay ajustes sin guardar/);
      await page.locator("#dirPrompt").waitFor();
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      await page.waitForFunction(() => document.getElementById("s_general_firma").value === "Quimbo TV");
      assert.match(ini(), /firma = Quimbo TV/);
    });

    await t.test("«Descartar cambios» puts the stored values back", async () => {
      await firma.fill("Tercera");
      await page.locator("#ajDiscard").click();
      await page.waitForFunction(() => document.getElementById("s_general_firma").value === "Quimbo TV");
      assert.equal(await page.locator("#ajDiscard").isVisible(), false);
    });

    await t.test("a card in the job tray leaves the save button clear: a click at its centre saves", async () => {
      // An analysis ends in an error here (no AI key): a finished card that
      // stays in the tray, as finished jobs do in every new window.
      const r = await page.evaluate(id => post("/api/ia", { id }), install.fixture.clips[0]);
      assert.equal(r.ok, true, r.msg);
      await page.evaluate(() => TRABAJOS.poll());
      await page.locator("#jobs .job .x").waitFor();
      // The room kept for the tray follows its height.
      await page.waitForFunction(() =>
        getComputedStyle(document.documentElement).getPropertyValue("--trayh").trim() === document.getElementById("jobs").offsetHeight + "px");
      await firma.fill("Con la bandeja");
      for (const y of [0, 0.5, 1]) {
        await page.evaluate(y => { const m = document.querySelector("main.content"); m.scrollTo(0, y * m.scrollHeight); }, y);
        const [bar, tray] = await page.evaluate(() => [
          document.getElementById("saveSettings").getBoundingClientRect().bottom, document.getElementById("jobs").getBoundingClientRect().top]);
        assert.ok(bar <= tray, `at ${y} the button ends at ${bar}, the tray starts at ${tray}`);
        assert.ok(await reachable(page, "#saveSettings"), "at " + y);
      }
      await page.evaluate(() => document.querySelector("main.content").scrollTo(0, 0));
      const box = await page.locator("#saveSettings").boundingBox();
      const saved = page.waitForResponse(r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST");
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await saved;
      await page.locator("#ajDirtyLine.hide").waitFor({ state: "attached" });
      assert.match(ini(), /firma = Con la bandeja/);
      await page.locator("#jobs .job").waitFor();
      await shot(page, "ajustes-bandeja");
    });
    assert.deepEqual(errors, []);
    assert.deepEqual(native, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
