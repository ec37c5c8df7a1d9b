// The page and the program that served it, after a restart: a page that
// could not learn its installation at load learns it before it has to tell
// its own program, started again, from a stranger; and a window left on an
// old address says that what it holds unsaved exists only there.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, relay, stop, pollsPass, openClip } from "../tolvana.mjs";

const gameSwitch = "#labJuego input";

// The game sound switched while nothing answers: an edit kept unsaved.
async function unsavedEdit(page) {
  await page.evaluate(sel => document.querySelector(sel).click(), gameSwitch);
  await page.locator("#edst", { hasText: "Sin guardar" }).waitFor();
}

test("a page that could not learn its installation at load still knows its own program", async () => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    // The first question of the installation, at load, gets no answer.
    let refused = 0;
    await page.route(/\/api\/version$/, route => (refused++ === 0 ? route.abort() : route.continue()));
    const learned = page.waitForResponse(r => r.url().endsWith("/api/version") && r.ok());
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    await openClip(page, await page.evaluate(() => CLIPS.current()));
    await Promise.race([learned, pollsPass(page, 3)]);
    assert.ok(refused >= 1);

    await stop(install);
    proxy.target = null;
    await unsavedEdit(page);
    await install.start();
    proxy.target = install.port;
    const line = page.locator("#linkBar", { hasText: /Tolvana se volvió a abrir\.|abre Tolvana otra vez desde su ícono/ });
    await line.waitFor();
    assert.match(await line.innerText(), /Tolvana se volvió a abrir\./);
    assert.equal(await page.locator("#linkReload").count(), 1);
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});

test("a window left on an old address says its unsaved edit exists only there", async () => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();
    await openClip(page, await page.evaluate(() => CLIPS.current()));
    await stop(install);
    await unsavedEdit(page);
    // Nothing answers for long: the program may be on another address.
    const line = page.locator("#linkBar", { hasText: "Tolvana sigue sin responder." });
    await line.waitFor();
    assert.match(await line.innerText(), /Tu edición sin guardar solo existe en esta ventana: si la cierras, se pierde\./);
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
