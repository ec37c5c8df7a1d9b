// A job lost with the program: the program is killed while an export runs
// and started again on the same address (the relay, tolvana.mjs). The page
// comes back to the new run, and the export's card stays, saying that the
// render was interrupted and no video was saved, until the user closes it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, holdRenders, relay, stop, pollsPass, shot } from "../tolvana.mjs";

test("a job lost with the program stays as a card that says so", async () => {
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
    const first = await page.evaluate(() => TOKEN);
    await page.locator("#props .prop [data-action=export]").first().click();
    await page.locator("#jobs .job [data-action=cancel]").waitFor();
    const name = await page.locator("#jobs .job b").first().innerText();
    // The page has seen it running at least once more.
    await pollsPass(page, 1);

    await stop(install);
    proxy.target = null;
    await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
    await install.start();
    proxy.target = install.port;
    // Nothing unsaved: the page reloads itself into the new run.
    await page.waitForFunction(first => typeof TOKEN === "string" && TOKEN !== first, first);
    const card = page.locator("#jobs .job", { hasText: "Se interrumpió" });
    await card.waitFor();
    assert.equal(await card.locator("b").innerText(), name);
    assert.equal(await card.locator(".job-s").innerText(),
      "Se interrumpió: Tolvana se cerró antes de terminar y el video no se guardó.");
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
    assert.deepEqual(errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
