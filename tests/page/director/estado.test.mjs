// The director's plan lives only in its window until its video is asked
// for: «🎬 Crear video» starts one video however fast it is pressed again,
// the plan's progress keeps moving whatever control of the plan holds the
// focus, closing the window asks first, and a window whose program was
// started again, twice, is offered the reload each time, plan kept.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, holdRenders, relay, stop, notePosts, shot } from "../tolvana.mjs";

const crear = page => page.posts.filter(p => p.path === "/api/director/crear");

test("the director's plan and its video across presses, focus and restarts", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  await page.setViewportSize({ width: 1366, height: 768 });
  page.errors = [];
  page.on("pageerror", e => page.errors.push(String(e)));
  notePosts(page);
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    await page.locator(".side .tab", { hasText: "Director IA" }).click();
    const planned = page.waitForResponse(r => r.url().endsWith("/api/director/plan"));
    await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
    await planned;
    await page.locator("#dirCreate:not([disabled])").waitFor();

    await t.test("closing the window with a plan whose video was never asked for asks first", async () => {
      const asked = new Promise(resolve => {
        page.once("dialog", d => { resolve(d.type()); d.dismiss(); });
        page.once("close", () => resolve("closed without asking"));
      });
      await page.close({ runBeforeUnload: true });
      assert.equal(await asked, "beforeunload");
      assert.equal(page.isClosed(), false);
      await page.locator("#dirPlan h2", { hasText: "🎞 Bajas elegidas" }).waitFor();
    });

    await t.test("two quick presses on «🎬 Crear video» start one video; the button is busy until the answer", async () => {
      // The program's answer is held back until the second press is made.
      let answer;
      const gate = new Promise(resolve => { answer = resolve; });
      await page.route("**/api/director/crear", async route => { await gate; await route.continue(); });
      const button = page.locator("#dirCreate");
      await button.scrollIntoViewIfNeeded();
      const box = await button.boundingBox();
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.waitForFunction(() => document.querySelector("#dirCreate[aria-busy=true]"));
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      await page.keyboard.press("Enter");
      assert.equal(crear(page).length, 1);
      assert.equal(await button.innerText(), "🎬 Crear video");
      assert.equal(await button.getAttribute("aria-disabled"), "true");
      assert.equal(await page.evaluate(() => document.activeElement.id), "dirCreate", "the focus stays on it");
      answer();
      await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "director" && j.corriendo));
      await page.waitForFunction(() => !document.querySelector("#dirCreate[aria-busy]"));
      await page.unroute("**/api/director/crear");
      // Still running: the button does nothing, and nothing else was sent.
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      assert.equal(crear(page).length, 1);
    });

    await t.test("the plan's progress moves while the focus is on a switch of the plan", async () => {
      const line = page.locator("#dirPlan .jobline");
      await line.waitFor();
      const sw = page.locator("#dirPlan input[type=checkbox]").first();
      await sw.focus();
      const before = await line.innerText();
      // The held render reports ten seconds of its output made.
      held.advance(5000);
      await page.waitForFunction(was => document.querySelector("#dirPlan .jobline").innerText !== was, before);
      assert.equal(await page.evaluate(() => document.activeElement.type), "checkbox");
      assert.ok(await page.evaluate(() => document.activeElement.closest("#dirPlan") !== null));
    });

    await t.test("the program started again twice at this address: the reload is offered each time", async () => {
      held.release();
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkReload").waitFor();
      // Not pressed: the program goes again, and stays away long enough for
      // the page to say that it may be at another address (its clock moved
      // on rather than waited for).
      await stop(install);
      proxy.target = null;
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      await page.evaluate(() => { LINK.since -= LINK_LONG_MS; });
      await page.locator("#linkBar", { hasText: "Tolvana sigue sin responder." }).waitFor();
      assert.equal(await page.locator("#linkReload").count(), 0);
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkReload").waitFor();
      assert.match(await page.locator("#linkBar").innerText(), /Tolvana se volvió a abrir\..*el plan del Director se conserva/s);
      await shot(page, "director-recargar-otra-vez");
      const loaded = page.waitForEvent("load");
      await page.locator("#linkReload").click();
      await loaded;
      await page.locator("#dirPlan h2", { hasText: "🎞 Bajas elegidas" }).waitFor();
    });
    assert.deepEqual(page.errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});

test("a clip reopened by the automatic reload shows its place in the ranking", async () => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", e => page.errors.push(String(e)));
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    const pill = page.locator("#detail .scorepill");
    await pill.waitFor();
    await page.waitForFunction(() => /#\d+ del ranking$/.test(document.querySelector("#detail .scorepill").textContent));
    const shown = await pill.innerText();
    // After the reload the clip's list comes after its detail is drawn, as
    // on a machine where the list takes longer.
    await page.route(/\/api\/clips\?/, async route => {
      await page.locator("#detail .scorepill").waitFor().catch(() => {});
      await route.continue();
    });
    await stop(install);
    proxy.target = null;
    await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
    const loaded = page.waitForEvent("load");
    await install.start();
    proxy.target = install.port;
    await loaded;
    await page.waitForFunction(() => /#\d+ del ranking$/.test((document.querySelector("#detail .scorepill") || {}).textContent || ""));
    assert.equal(await pill.innerText(), shown);
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});
