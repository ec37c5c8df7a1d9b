// A job lost with the program: the program is killed while an export runs
// and started again on the same address (the relay, tolvana.mjs). The page
// comes back to the new run, and the export's card stays, saying that the
// render was interrupted and no video was saved, until the user closes it:
// whether the page reloads itself into the new run or, with an edit not
// saved, waits for the user to reload it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, holdRenders, relay, stop, pollsPass, shot } from "../tolvana.mjs";

const LOST = "Se interrumpió: Tolvana se cerró antes de terminar y el video no se guardó.";

// Starts the open clip's first export and waits until the page has seen it
// running; its name.
async function exportRunning(page) {
  await page.locator("#props .prop [data-action=export]").first().click();
  await page.locator("#jobs .job [data-action=cancel]").waitFor();
  await pollsPass(page, 1);
  return page.locator("#jobs .job b").first().innerText();
}

test("a job lost with the program stays as a card that says so", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.goto(proxy.url);
    await page.waitForFunction(() => CLIPS.detail() && document.querySelector("#props .prop [data-action=export]"));

    await t.test("the page reloads itself into the new run: the card says the video was not saved", async () => {
      const first = await page.evaluate(() => TOKEN);
      const name = await exportRunning(page);
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      await install.start();
      proxy.target = install.port;
      await page.waitForFunction(first => typeof TOKEN === "string" && TOKEN !== first, first);
      const card = page.locator("#jobs .job", { hasText: "Se interrumpió" });
      await card.waitFor();
      assert.equal(await card.locator("b").innerText(), name);
      assert.equal(await card.locator(".job-s").innerText(), LOST);
      assert.equal(await card.locator("[data-action=cancel]").count(), 0);
      // The new run knows no job, and the card stays across its polls.
      await pollsPass(page, 2);
      assert.equal(await page.evaluate(() => TRABAJOS.list().length), 0);
      assert.equal(await card.count(), 1);
      await shot(page, "perdido-tarjeta");

      // Its close cross, by keyboard: the card goes for good and the focus
      // stays on a control of the page.
      await card.locator("[data-action=dismiss]").focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Enter");
      await page.locator("#jobs .job").waitFor({ state: "detached" });
      assert.equal(await page.evaluate(() => document.activeElement !== document.body && document.activeElement.getClientRects().length > 0), true);
      await page.reload();
      await page.locator("#list .row").first().waitFor();
      await pollsPass(page, 2);
      assert.equal(await page.locator("#jobs .job").count(), 0);
    });

    await t.test("with an edit not saved the reload waits, and the card is there before and after it", async () => {
      await page.waitForFunction(() => EDITOR.work() && document.querySelector("#labJuego input"));
      const first = await page.evaluate(() => TOKEN);
      await exportRunning(page);
      await stop(install);
      proxy.target = null;
      // The game sound switched off while nothing answers: kept unsaved.
      await page.evaluate(() => document.querySelector("#labJuego input").click());
      await page.locator("#edst", { hasText: "Sin guardar" }).waitFor();
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      const card = page.locator("#jobs .job", { hasText: "Se interrumpió" });
      await card.waitFor();
      assert.equal(await card.locator(".job-s").innerText(), LOST);
      assert.equal(await page.evaluate(() => TOKEN), first, "not reloaded by itself");
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      await page.locator("#list .row").first().waitFor();
      await card.waitFor();
      assert.equal(await page.locator("#jobs .job").count(), 1);
    });
    assert.deepEqual(errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
