// Two windows on one clip: a reset made from an edit older than the stored
// one wipes nothing, the user chooses as for a refused save; and a window
// shows the edit another window stored, saying so, when nothing of its own
// waits to be saved.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, shot, pageOf, openClip, keepToasts, pollsPass, noteSaves, answer, until } from "../tolvana.mjs";

const stored = (page, id) => page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)), id);
const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
const gameSwitch = "#labJuego input";
const resetButton = page => page.locator("#detail .btn", { hasText: "↺ Restablecer original" });

const removeSlowPart = page => page.locator("#edmarks .edslow button.x").first().click();

// The game sound switched by the keyboard, and the save it makes answered.
async function gameByKey(page) {
  await page.locator(gameSwitch).focus();
  await page.keyboard.press("Space");
  await settled(page);
}

// The window's looks at the stored edit's stamp wait until `release()`: the
// window has not noticed yet what another one stored.
async function holdStampLooks(page) {
  const held = [];
  let holding = true;
  await page.route(url => url.pathname === "/api/edicion/sello", route => {
    if (holding) held.push(route); else route.continue();
  });
  return { release: () => { holding = false; for (const r of held.splice(0)) r.continue(); } };
}

// Stops the page's clock a little ahead of its time, which runs on while
// the test asks for it (a busy machine: further ahead).
async function pauseClock(page) {
  for (let ahead = 1000; ; ahead *= 2) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now()) + ahead);
      return;
    } catch (e) {
      if (!/past/.test(String(e))) throw e;
    }
  }
}

// A reset pressed by the mouse and confirmed; answers once the page has
// shown either the choice or the reset's message.
async function resetByMouse(page) {
  await resetButton(page).click();
  await answer(page, "↺ Restablecer");
  await page.waitForFunction(() => document.querySelector("#edConflict") || TOASTS.length > 0);
}

test("a reset made from an older edit wipes nothing: the user chooses", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  try {
    const a = await pageOf(context, install);
    const b = await pageOf(context, install);
    const id = await a.evaluate(() => CLIPS.current());
    await openClip(a, id);
    await openClip(b, id);
    await keepToasts(a);
    const looks = await holdStampLooks(a);

    await t.test("the stale reset is refused and the same choice as a refused save opens", async () => {
      await gameByKey(b);
      const newer = (await stored(b, id)).edicion;
      assert.equal(newer.juego, false);
      await resetByMouse(a);
      assert.deepEqual(await a.evaluate(() => TOASTS), []);
      await a.locator("#edConflict", { hasText: "antes de que restablecieras este clip" }).waitFor();
      assert.deepEqual((await stored(a, id)).edicion, newer, "the newer edit is still stored");
      await a.locator("#edst", { hasText: "hay una edición guardada más nueva" }).waitFor();
      assert.equal(await a.locator("#edConflict .btn", { hasText: "Conservar la mía" }).count(), 1);
      await shot(a, "ventanas-restablecer");
    });

    await t.test("«Quedarme con la guardada» keeps the newer edit and shows it", async () => {
      assert.equal(await a.locator("#edConflict").count(), 1, "a choice is open");
      await a.locator("#edConflict .btn", { hasText: "Quedarme con la guardada" }).focus();
      await a.keyboard.press("Enter");
      await a.locator("#edConflict").waitFor({ state: "detached" });
      assert.equal(await a.evaluate(() => EDITOR.work().juego), false);
      assert.equal(await a.locator(gameSwitch).isChecked(), false);
      assert.equal((await stored(a, id)).edicion.juego, false);
    });

    await t.test("refused again after another newer edit, «Conservar la mía» resets", async () => {
      await gameByKey(b);
      assert.equal((await stored(b, id)).edicion.juego, true);
      await resetByMouse(a);
      assert.equal(await a.locator("#edConflict").count(), 1, "a choice is open");
      await a.locator("#edConflict", { hasText: "antes de que restablecieras este clip" }).waitFor();
      assert.equal((await stored(a, id)).edicion.editado, true);
      await a.locator("#edConflict .btn", { hasText: "Conservar la mía" }).click();
      await a.locator("#edConflict").waitFor({ state: "detached" });
      await a.waitForFunction(() => TOASTS.includes("↺ Clip restablecido a lo original"));
      const now = (await stored(a, id)).edicion;
      assert.equal(now.editado, false);
      assert.equal(now.sello, "");
    });
    looks.release();
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

test("a window shows the edit another window stored, and says so", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  try {
    const a = await pageOf(context, install);
    const b = await pageOf(context, install);
    const id = await a.evaluate(() => CLIPS.current());
    await openClip(a, id);
    await openClip(b, id);
    const slowParts = await a.locator("#edmarks .edslow").count();
    assert.ok(slowParts > 0, "the clip has slow parts to tell the edits apart");

    await t.test("with nothing waiting here, the stored edit is shown at the next polls", async () => {
      await removeSlowPart(b);
      await settled(b);
      const newer = await stored(b, id);
      assert.equal(newer.edicion.lentos.length, slowParts - 1);
      // Told within a few polls; today's build never tells.
      const told = a.locator("#edst", { hasText: "↻ Se cambió en otra ventana: ya ves la edición guardada" });
      await Promise.race([told.waitFor(), pollsPass(a, 6)]);
      assert.equal(await told.count(), 1, "the window says the stored edit changed");
      assert.equal(await a.locator("#edmarks .edslow").count(), slowParts - 1);
      assert.deepEqual(await a.evaluate(() => EDITOR.work().lentos), newer.edicion.lentos);
      // The proposals and the list row follow the stored edit.
      assert.equal(await a.evaluate(() => CLIPS.detail().plan.salida), newer.plan.salida);
      assert.equal(await a.evaluate(id => CLIPS.list().find(c => c.id === id).salida, id), newer.salida);
      await shot(a, "ventanas-otra-ventana");
    });

    await t.test("a change made then is saved over the edit now shown, and the line goes", async () => {
      await gameByKey(a);
      assert.equal(await a.locator("#edConflict").count(), 0);
      const now = (await stored(a, id)).edicion;
      assert.equal(now.juego, false);
      assert.equal(now.lentos.length, slowParts - 1);
      assert.doesNotMatch(await a.locator("#edst").innerText(), /otra ventana/);
    });

    await t.test("a reset made here is not reported as another window's change", async () => {
      await keepToasts(a);
      // The other window, once it shows what is stored, turns the game sound back on.
      const sello = (await stored(b, id)).edicion.sello;
      await b.waitForFunction(s => CLIPS.detail().edicion.sello === s, sello);
      await b.evaluate(() => { EDITOR.work().juego = true; EDITOR.changed(); });
      await settled(b);
      assert.equal((await stored(b, id)).edicion.juego, true);
      const told = a.locator("#edst", { hasText: "↻ Se cambió en otra ventana" });
      await Promise.race([told.waitFor(), pollsPass(a, 6)]);
      assert.equal(await told.count(), 1);
      await resetByMouse(a);
      await a.waitForFunction(() => TOASTS.includes("↺ Clip restablecido a lo original"));
      assert.equal((await stored(a, id)).edicion.editado, false);
      await pollsPass(a, 2);
      assert.doesNotMatch(await a.locator("#edst").innerText(), /otra ventana/);
    });
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

test("a change waiting here meets another window's edit: the choice comes before it is sent", async t => {
  const install = new Install();
  await install.start();
  // Two windows with clocks of their own: this window's stands still, so
  // its change waits for its save as long as the test needs.
  const here = await browser();
  const there = await browser();
  try {
    const a = await here.newPage();
    a.errors = [];
    a.on("pageerror", e => a.errors.push(String(e)));
    noteSaves(a);
    await a.clock.install();
    await a.goto(install.url);
    await a.locator("#list .row").first().waitFor();
    const b = await pageOf(there, install);
    const id = await a.evaluate(() => CLIPS.current());
    await openClip(a, id);
    await openClip(b, id);
    const slowParts = await a.locator("#edmarks .edslow").count();
    assert.ok(slowParts > 0, "the clip has slow parts to tell the edits apart");
    await pauseClock(a);

    await t.test("the poll finds the newer edit and asks; the waiting change is not sent", async () => {
      // The change waits first, so that a poll already on its way finds it
      // whenever it looks.
      await removeSlowPart(a);
      assert.equal(await a.locator("#edst").innerText(), "Guardando…");
      await gameByKey(b);
      // What each poll does about the open clip's edit, done now (again
      // while a look of a poll is still out).
      await until(async () => {
        if (await a.locator("#edConflict").count()) return true;
        await a.evaluate(() => EDITOR.watch());
        return false;
      }, "the edit question");
      await a.locator("#edConflict", { hasText: "mientras tu edición esperaba" }).waitFor();
      await a.clock.runFor(2000);
      assert.equal(a.saves.length, 0);
      assert.equal((await stored(a, id)).edicion.juego, false, "the other window's edit stays");
      assert.equal(await a.locator("#edmarks .edslow").count(), slowParts - 1, "this window's change is kept");
    });

    await t.test("«Conservar la mía» stores this window's edit over it", async () => {
      const saved = a.waitForResponse(r => r.url().endsWith("/api/edicion"));
      await a.locator("#edConflict .btn", { hasText: "Conservar la mía" }).click();
      assert.equal((await (await saved).json()).ok, true);
      const now = (await stored(a, id)).edicion;
      assert.equal(now.lentos.length, slowParts - 1);
      assert.equal(now.juego, true);
      assert.equal(a.saves.length, 1);
    });
    assert.deepEqual(a.errors, []);
    assert.deepEqual(b.errors, []);
  } finally {
    await here.cleanup();
    await there.cleanup();
    await install.close();
  }
});
