// After «Salir» the page has ended: once the program is gone, the page asks
// it nothing more and its timers stop, so no error of the page and no failed
// request show in the console however long the window stays open. The
// page's clock is Playwright's: the test moves it on by several periods of
// every poll of the page instead of waiting for them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, holdRenders, answer, until } from "../tolvana.mjs";

test("after «Salir» the page asks nothing and throws nothing", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  // The clip's video streams apart from the page's script: what the
  // browser says of its media is not the page's.
  const media = url => /\/media\?/.test(url || "");
  page.on("console", m => { if (m.type() === "error" && !media(m.location().url)) errors.push(m.text()); });
  // The page's own requests that have not ended yet, and those sent after the end.
  let open = 0;
  let ended = false;
  const after = [];
  const own = r => r.resourceType() === "fetch";
  page.on("request", r => { if (!own(r)) return; open++; if (ended) after.push(r.url()); });
  page.on("requestfinished", r => { if (own(r)) open--; });
  page.on("requestfailed", r => { if (own(r)) open--; });
  const settled = () => until(() => open <= 0, "the requests on their way");
  await page.clock.install();
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();
    await page.waitForFunction(() => EDITOR.work() && document.querySelector("#edtl .edp"));
    // A video renders (held at its start), so the job poll runs every second
    // and the tray is drawn at each poll.
    await page.locator("#bestbox .best-item.mont").click();
    await page.locator("#jobs .job [data-action=cancel]").waitFor();

    await t.test("«Salir», confirmed, leaves one line and the program ends", async () => {
      // The page's time stands still from here on, but for the minutes the
      // test moves it on: no poll is on its way as the program quits.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await settled();
      // The track's pictures are drawn by ffmpeg as they are asked for: one
      // still being drawn as the program quits is cut off with it, which is
      // not the page's doing. Every picture arrives first.
      while (!(await page.evaluate(() => [...document.images].every(i => i.complete)))) {
        await new Promise(r => setTimeout(r, 20));
      }
      await page.locator("#quitBtn").click();
      await answer(page, "Cerrar Tolvana");
      await page.locator("text=Tolvana se cerró. Puedes cerrar esta ventana.").waitFor();
      ended = true;
      assert.equal(await install.exited, 0);
      assert.equal((await page.locator("body").innerText()).trim(), "Tolvana se cerró. Puedes cerrar esta ventana.");
    });

    await t.test("a minute of the page's time later nothing was asked and nothing failed", async () => {
      await settled();
      const sent = after.length;
      // Three times the status refresh, sixty job polls at the busy pace.
      for (let i = 0; i < 3; i++) {
        await page.clock.runFor(20000);
        await settled();
      }
      assert.deepEqual(after.slice(sent), []);
      // Keys reach nothing either.
      await page.keyboard.press("Space");
      await page.keyboard.press("Enter");
      await page.clock.runFor(5000);
      await settled();
      assert.deepEqual(after.slice(sent), []);
      assert.deepEqual(errors, []);
    });
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});
