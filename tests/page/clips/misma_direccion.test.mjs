// The program stopped and started again at the page's address between two
// polls: every GET answers as before, yet the page's token belongs to the
// old run. The page notices the new run and offers the reload, keeping what
// only the window holds (the director's plan), as after a lost connection.
// The page is served through the relay (tolvana.mjs), so the program that
// comes back answers on the same address; the page's clock stands still
// while the program restarts, so its timers start no poll in between. What
// is checked is what the page shows and keeps, not whether one of its
// requests was still on its way when the program went: on a busy machine
// one may be, and the page must come to the same place either way.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, shot, relay, stop, until } from "../tolvana.mjs";

const token = page => page.evaluate(() => TOKEN);

// The run that answers at `url`, asked of the program itself.
async function runAt(url) {
  try {
    const r = await fetch(url + "api/version", { cache: "no-store" });
    return (await r.json()).ejecucion || null;
  } catch {
    return null;
  }
}

test("a restart between two polls is noticed and the reload offered", async t => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  // The page's requests to the program still on their way.
  let open = 0;
  page.on("request", r => { if (r.url().includes("/api/")) open++; });
  page.on("requestfinished", r => { if (r.url().includes("/api/")) open--; });
  page.on("requestfailed", r => { if (r.url().includes("/api/")) open--; });
  await page.clock.install();
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    // The page knows its run before the program restarts.
    await page.waitForFunction(() => LINK.inst && LINK.run);
    const first = await token(page);

    await t.test("a director's plan is made: it exists only in this window", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const plan = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await plan;
      await page.locator("#dirCount").fill("3");
      const replan = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
      await page.keyboard.press("Tab");
      await replan;
      await page.waitForFunction(() => DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3);
    });

    await t.test("restarted between polls, the program's new run is noticed and the reload offered", async () => {
      // The page's time stands still: no timer of it runs while the program
      // is away. Those already asked are let finish first (one that an
      // answer starts may still be on its way).
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      await until(() => open <= 0, "the requests on their way");
      const old = await runAt(proxy.url);
      assert.ok(old);
      await stop(install);
      proxy.target = null;
      await install.start();
      proxy.target = install.port;
      // The new run answers at the page's address.
      let now = await runAt(proxy.url);
      while (now === null || now === old) {
        await new Promise(r => setTimeout(r, 50));
        now = await runAt(proxy.url);
      }
      await page.clock.resume();
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.match(await page.locator("#linkBar").innerText(), /el plan del Director se conserva/);
      await page.locator("#linkReload").waitFor();
      assert.equal(await token(page), first, "not reloaded by itself: the plan is only here");
      assert.equal(await page.locator("#dirCount").inputValue(), "3");
      await shot(page, "misma-direccion-ofrece-recargar");
    });

    await t.test("the reload keeps the plan and takes the new run's token", async () => {
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      assert.notEqual(await token(page), first);
      await page.locator("#dirCount").waitFor();
      await page.waitForFunction(() => CUR_TAB === "director" && DIRECTOR.idle() && DIRECTOR.plan().receta.cantidad === 3);
      assert.equal(await page.locator("#dirCount").inputValue(), "3");
      // The new page knows the new run, and acts with its token.
      await page.waitForFunction(() => LINK.run);
      assert.equal(await page.evaluate(() => LINK.run), await runAt(proxy.url));
      const r = await page.evaluate(() => post("/api/cancelar", { id: "ninguno" }).then(x => typeof x.ok === "boolean", () => false));
      assert.equal(r, true);
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
