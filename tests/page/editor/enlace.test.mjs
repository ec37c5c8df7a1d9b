// The edit and the connection to the program: a program that hangs is shown
// as not answering and the page catches up when it goes on; the focus goes
// to the line (or its reload) when the page freezes; an edit kept while the
// program was away never replaces a newer one stored meanwhile, the user
// chooses; and a program of another installation that answers at the old
// address is not trusted with the reload or the kept edit.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, relay, stop, noteSaves, openClip } from "../tolvana.mjs";

const stored = (page, id) => page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)).then(d => d.edicion), id);
const status = page => page.locator("#edst").innerText();
const focused = page => page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? "body" : el.id ? "#" + el.id : el.outerHTML.slice(0, 80);
});
const gameSwitch = "#labJuego input";
const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);

// The game sound switched by the keyboard: the switch keeps the focus.
async function gameByKey(page) {
  await page.locator(gameSwitch).focus();
  await page.keyboard.press("Space");
}

test("a program that hangs is noticed, and the page catches up when it goes on", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  noteSaves(page);
  try {
    await page.goto(install.url);
    await page.locator("#list .row").first().waitFor();
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id);
    await page.locator("#pills .pill.ok").first().waitFor();

    await t.test("a save with no answer shows the line, not green and «Guardando…»", async () => {
      install.proc.kill("SIGSTOP");
      await gameByKey(page);
      await page.locator("#linkBar:not(.hide)", { hasText: "Tolvana no responde." }).waitFor();
      assert.equal(await page.locator("#pills .pill.ok").count(), 0);
      assert.equal(await page.locator("#pills").innerText(), "Estado desconocido");
      assert.match(await status(page), /^⚠ Sin guardar: Tolvana no responde/);
      // The switch keeps the focus: what the edit holds asks nothing of the
      // program, and is sent when it answers.
      assert.equal(await page.evaluate(sel => document.activeElement === document.querySelector(sel), gameSwitch), true);
      assert.equal(page.saves.length, 1);
      await shot(page, "enlace-pausado");
    });

    await t.test("everything catches up when the program goes on", async () => {
      install.proc.kill("SIGCONT");
      await page.locator("#linkBar.hide").waitFor({ state: "attached" });
      await settled(page);
      assert.equal((await stored(page, id)).juego, false);
      assert.doesNotMatch(await status(page), /Sin guardar|Guardando/);
      await page.locator("#pills .pill.ok").first().waitFor();
      // The focus is back on the switch, and the save went out once.
      assert.equal(await page.evaluate(sel => document.activeElement === document.querySelector(sel), gameSwitch), true);
      assert.equal(page.saves.length, 1);
    });
    assert.deepEqual(errors, []);
  } finally {
    if (install.proc) install.proc.kill("SIGCONT");
    await context.cleanup();
    await install.close();
  }
});

test("a kept edit meets a newer stored one: the user chooses, nothing is lost", async t => {
  const install = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id);
    const slowParts = await page.evaluate(() => EDITOR.work().lentos.length);
    assert.ok(slowParts > 0, "the clip has slow parts to tell the edits apart");

    await t.test("the re-send after the restart is refused and the page asks; focus on the reload first", async () => {
      await stop(install);
      proxy.target = null;
      await page.evaluate(sel => document.querySelector(sel).click(), gameSwitch);
      await page.locator("#edst", { hasText: "Sin guardar" }).waitFor();
      // Meanwhile another window stores a newer edit of the same clip.
      await install.start();
      const other = await context.newPage();
      await other.goto(install.url);
      await other.locator("#list .row").first().waitFor();
      await openClip(other, id);
      await other.evaluate(() => { EDITOR.work().lentos = []; EDITOR.changed(); });
      await settled(other);
      assert.deepEqual((await stored(other, id)).lentos, []);
      await other.close();

      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.equal(await focused(page), "#linkReload");
      const loaded = page.waitForEvent("load");
      await page.keyboard.press("Enter");
      await loaded;
      await page.locator("#edConflict", { hasText: "tiene una edición guardada más nueva que la tuya" }).waitFor();
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id && EDITOR.work(), id);
      // Neither edit is gone: the stored one stays, the kept one waits.
      const now = await stored(page, id);
      assert.deepEqual(now.lentos, []);
      assert.equal(now.juego, true);
      assert.equal((await page.evaluate(() => EDITOR.unsaved())).length, 1);
      await page.locator("#edst", { hasText: "hay una edición guardada más nueva" }).waitFor();
      await shot(page, "enlace-conflicto");
    });

    await t.test("«Conservar la mía» saves it over the stored one", async () => {
      await page.locator("#edConflict .btn", { hasText: "Conservar la mía" }).click();
      await page.locator("#edConflict").waitFor({ state: "detached" });
      await settled(page);
      const now = await stored(page, id);
      assert.equal(now.juego, false);
      assert.equal(now.lentos.length, slowParts);
      assert.match(await status(page), /✔ editado/);
    });

    await t.test("two windows at once: «Quedarme con la guardada» drops mine and shows the stored one", async () => {
      const other = await context.newPage();
      await other.goto(proxy.url);
      await other.locator("#list .row").first().waitFor();
      await openClip(other, id);
      await other.evaluate(() => { EDITOR.work().lentos = []; EDITOR.changed(); });
      await settled(other);
      await other.close();
      // This window's working copy still stands on the edit before.
      await page.locator(gameSwitch).focus();
      await page.keyboard.press("Space");
      await page.locator("#edConflict .btn", { hasText: "Quedarme con la guardada" }).waitFor();
      assert.equal((await stored(page, id)).juego, false, "the stored edit is untouched");
      await page.locator("#edConflict .btn", { hasText: "Quedarme con la guardada" }).click();
      await page.locator("#edConflict").waitFor({ state: "detached" });
      await settled(page);
      assert.deepEqual(await page.evaluate(() => EDITOR.work().lentos), []);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), false);
      const now = await stored(page, id);
      assert.deepEqual(now.lentos, []);
      assert.notEqual(await focused(page), "body");
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
  }
});

test("another installation answering at the old address is not trusted", async t => {
  const install = new Install();
  const stranger = new Install();
  await install.start();
  const proxy = await relay();
  proxy.target = install.port;
  const context = await browser();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", e => errors.push(String(e)));
  noteSaves(page);
  try {
    await page.goto(proxy.url);
    await page.locator("#list .row").first().waitFor();
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id);
    const first = await page.evaluate(() => TOKEN);

    await t.test("no reload is offered and the kept edit is not sent to it", async () => {
      await stop(install);
      proxy.target = null;
      await page.evaluate(sel => document.querySelector(sel).click(), gameSwitch);
      await page.locator("#edst", { hasText: "Sin guardar" }).waitFor();
      // The line can show while the save still waits to go out: count once
      // its one try has gone and failed.
      await page.waitForFunction(() => !EDITOR.saving());
      const sent = page.saves.length;
      await stranger.start();
      proxy.target = stranger.port;
      // Two checks of who answers, and still nothing trusted.
      let asked = 0;
      await page.waitForRequest(r => r.url().endsWith("/api/version") && ++asked >= 2);
      await page.locator("#linkBar", { hasText: "abre Tolvana otra vez desde su ícono" }).waitFor();
      assert.equal(await page.locator("#linkReload").count(), 0);
      assert.equal(await page.evaluate(() => TOKEN), first);
      assert.equal(page.saves.length, sent);
      assert.equal(fs.existsSync(path.join(stranger.data, "ediciones")), false);
      assert.equal(await focused(page), "#linkBar");
    });

    await t.test("its own program, back at the address, is offered the reload", async () => {
      await install.start();
      proxy.target = install.port;
      await page.locator("#linkBar", { hasText: "Tolvana se volvió a abrir." }).waitFor();
      assert.equal(await focused(page), "#linkReload");
    });
    assert.deepEqual(errors, []);
  } finally {
    await context.cleanup();
    await proxy.close();
    await install.close();
    await stranger.close();
  }
});
