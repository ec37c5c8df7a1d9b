// Work in the page when the program goes away and comes back: an edit that
// could not be saved is kept, shown as not saved and stored once the program
// answers; after a restart the reload keeps the open clip, the ticked clips,
// the unsaved edit and the director's plan. The page is served through the
// relay (tolvana.mjs), so the program that comes back answers on the same
// address.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, shot, relay, stop } from "../tolvana.mjs";

const token = page => page.evaluate(() => TOKEN);
const stored = (page, id) => page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)).then(d => d.edicion), id);
const status = page => page.locator("#edst").innerText();

// The game sound switched off by a click that the page takes before it has
// noticed that nothing answers.
async function gameOffUnsaved(page) {
  await page.evaluate(() => document.querySelector("#labJuego input").click());
  await page.locator("#edst", { hasText: "Sin guardar" }).waitFor();
}

test("work is kept when the program goes away and comes back", async t => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  await page.clock.install();
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    await page.waitForFunction(() => EDITOR.work() && document.querySelector("#labJuego input"));

    await t.test("an edit made as the program blinks is stored when it answers again", async () => {
      const id = await page.evaluate(() => CLIPS.current());
      proxy.target = null;
      await gameOffUnsaved(page);
      assert.match(await status(page), /^⚠ Sin guardar: Tolvana no responde/);
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      proxy.target = install.port;
      await page.locator("#linkBar.hide").waitFor({ state: "attached" });
      await page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
      assert.equal((await stored(page, id)).juego, false);
      assert.doesNotMatch(await status(page), /Sin guardar/);
    });

    let clip = null;
    let ticked = null;
    await t.test("an edit made as the program stops is stored by the one that comes back, after the reload it offers", async () => {
      // Another clip open and two clips ticked: both come through the reload.
      const rows = page.locator("#list .row");
      await rows.nth(1).click();
      clip = await rows.nth(1).getAttribute("data-id");
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && document.querySelector("#labJuego input"), clip);
      await rows.nth(2).locator(".tick").click();
      await rows.nth(0).locator(".tick").click();
      ticked = await page.evaluate(() => CLIPS.ticked());
      assert.equal(ticked.length, 2);
      const first = await token(page);
      await stop(install);
      proxy.target = null;
      await gameOffUnsaved(page);
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.match(await page.locator("#linkBar").innerText(), /tu edición sin guardar se conserva/);
      assert.equal(await token(page), first, "not reloaded by itself");
      await shot(page, "regreso-ofrece-recargar");
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      assert.notEqual(await token(page), first);
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && EDITOR.work(), clip);
      assert.equal((await stored(page, clip)).juego, false);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), false);
      assert.deepEqual(await page.evaluate(() => CLIPS.ticked()), ticked);
      assert.equal(await page.locator("#selcount").innerText(), "2 elegidos");
      await page.locator('#list .row.on[data-id]').waitFor();
      assert.equal(await page.locator("#list .row.on").getAttribute("data-id"), clip);
    });

    await t.test("the director's plan is still there after a restart", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const plan = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await plan;
      await page.locator("#dirCount").fill("3");
      const replan = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.keyboard.press("Tab");
      await replan;
      await page.waitForFunction(() => DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3);
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      // After a while without an answer the line says how to find a program
      // that came back on another port.
      await page.clock.fastForward(31000);
      await page.locator("#linkBar", { hasText: "abre Tolvana otra vez desde su ícono" }).waitFor();
      await shot(page, "regreso-otra-direccion");
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.match(await page.locator("#linkBar").innerText(), /el plan del Director se conserva/);
      assert.equal(await page.locator("#dirCount").inputValue(), "3");
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      await page.locator("#dirCount").waitFor();
      await page.waitForFunction(() => CUR_TAB === "director" && DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3);
      assert.equal(await page.locator("#dirCount").inputValue(), "3");
      // The clip stays open and the clips ticked behind the director's tab.
      await page.waitForFunction(id => CLIPS.current() === id, clip);
      assert.deepEqual(await page.evaluate(() => CLIPS.ticked()), ticked);
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
