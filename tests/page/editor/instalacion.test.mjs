// The page and the program that served it, after a restart: a page that
// could not learn its installation at load learns it before it has to tell
// its own program, started again, from a stranger; and a window left on an
// old address says that what it holds unsaved exists only there.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, relay, stop, openClip } from "../tolvana.mjs";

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
    // No question of the installation gets an answer while the page loads
    // and opens a clip (one asked by a check of the link, after a slow
    // request, neither).
    let refusing = true, refused = 0;
    await page.route(/\/api\/version$/, route => {
      if (!refusing) return route.continue();
      refused++;
      return route.abort();
    });
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    await openClip(page, await page.evaluate(() => CLIPS.current()));
    refusing = false;
    assert.ok(refused >= 1);
    // Learned at a later poll; waited for by what the page holds, since an
    // answer seen on the wire is taken only after the page checks once more
    // that its own program gave it.
    await page.waitForFunction(() => LINK.inst !== null);

    await stop(install);
    proxy.target = null;
    await unsavedEdit(page);
    await install.start();
    proxy.target = install.port;
    // A slow start may first be told as a long silence; the line that counts
    // is the one the page settles on once its program answers again.
    const line = page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." });
    await line.waitFor();
    assert.doesNotMatch(await page.locator("#linkBar").innerText(), /Tolvana sigue sin responder/);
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
