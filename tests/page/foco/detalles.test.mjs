// The smaller faults of the keyboard and the messages: the questions of a
// refused save sit in the flow (no control under them) and, answered by
// the keyboard, leave the focus in sight; a button that changes the tab
// leaves it on the content; the tray's «✕ Cancelar» says which job it
// stops and the names show whole at 900 px; the director's suggestions say
// when no music service was reached; a refused download says so.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, pageOf, openClip, holdRenders, renderAtGate, shot, until } from "../tolvana.mjs";
import { FakePeer } from "../peers.mjs";
import { musicFake } from "../musica/fake.mjs";
import { where, press } from "./foco.mjs";

const SAVE_POST = r => r.url().endsWith("/api/ajustes") && r.request().method() === "POST";

// The controls of the content that lie under `bar` (it covers part of them).
function under(page, bar) {
  return page.evaluate(sel => {
    const box = document.querySelector(sel).getBoundingClientRect();
    return focusables(document.querySelector("main.content")).filter(el => !el.closest(sel)).filter(el => {
      const r = el.getBoundingClientRect();
      return r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom;
    }).map(el => el.id || el.dataset.action || el.textContent.trim().slice(0, 30));
  }, bar);
}

// Whether the focus is on an element that shows inside the window.
function inSight(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return false;
    const r = el.getBoundingClientRect();
    return r.height > 0 && r.bottom > 0 && r.top < innerHeight;
  });
}

async function settingsOf(page) {
  await page.locator(".side .tab", { hasText: "Ajustes" }).click();
  await page.waitForFunction(() => typeof AJUSTES !== "undefined" && document.getElementById("s_video_codificador"));
}

async function saveSettings(page) {
  const answer = page.waitForResponse(SAVE_POST);
  await page.locator("#saveSettings").click();
  return (await answer).json();
}

test("bars in the flow, the focus in sight, and what the page says", async t => {
  const install = new Install();
  const fake = musicFake(install);
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const a = await pageOf(context, install);
  const b = await pageOf(context, install);
  try {
    await a.setViewportSize({ width: 1366, height: 768 });

    await t.test("the edit question in the flow; «Conservar la mía» leaves the focus in sight", async () => {
      const id = await a.evaluate(() => CLIPS.current());
      await openClip(a, id, { media: true });
      await openClip(b, id);
      // A's save waits on its way until B has stored its own edit.
      let release;
      const gate = new Promise(r => { release = r; });
      let waiting = false;
      await a.route(/\/api\/edicion$/, async route => { waiting = true; await gate; await route.continue(); });
      await a.evaluate(() => { const v = document.getElementById("vid"); v.pause(); v.currentTime = EDITOR.dur() / 2; });
      await press(a, "#detail [data-action=edSplit]");
      await a.waitForFunction(() => EDITOR.saving());
      await until(() => waiting, "A's edit save at the gate");
      await b.evaluate(() => { EDITOR.work().lentos = []; EDITOR.changed(); });
      await b.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
      release();
      await a.locator("#edConflict .conflictrow").waitFor();
      await a.unroute(/\/api\/edicion$/);
      assert.deepEqual(await under(a, "#edConflict"), []);
      await a.locator("main.content").evaluate(el => el.scrollTo(0, 0));
      await shot(a, "foco-edicion-pregunta");
      await a.locator("#detail").evaluate(el => el.scrollIntoView({ block: "end" }));
      await press(a, "#edConflict .btn >> text=Conservar la mía");
      await a.locator("#edConflict").waitFor({ state: "detached" });
      await a.waitForFunction(() => !EDITOR.saving());
      assert.equal(await inSight(a), true, await where(a));
      assert.match(await where(a), /^rest /);
    });

    await t.test("the settings question in the flow; «Conservar el mío» on its last row leaves the focus in sight", async () => {
      await settingsOf(a);
      await settingsOf(b);
      await a.locator("#s_general_firma").fill("Firma de A");
      await b.locator("#s_general_firma").fill("Firma de B");
      assert.equal((await saveSettings(b)).ok, true);
      await a.locator("#s_video_codificador").selectOption("x264");
      // A's own watch may see B's save before A presses save (then only the
      // codec goes out) or the save's answer tells it: either way the
      // signature waits for A's choice, alone in the question.
      await saveSettings(a);
      await a.locator("#ajConflict .conflictrow").waitFor();
      assert.deepEqual(await a.locator("#ajConflict .conflictrow").evaluateAll(rows => rows.map(r => r.dataset.id)),
        ["s_general_firma"]);
      await a.locator("main.content").evaluate(el => el.scrollTo(0, 0));
      assert.deepEqual(await under(a, "#ajConflict"), []);
      await shot(a, "foco-ajustes-pregunta");
      const mine = a.waitForResponse(SAVE_POST);
      await press(a, "#ajConflict .btn >> text=Conservar el mío");
      assert.equal((await (await mine).json()).ok, true);
      await a.locator("#ajConflict.hide").waitFor({ state: "attached" });
      await a.waitForFunction(() => document.activeElement !== document.body || document.querySelector("#ajConflict:not(.hide)"));
      assert.notEqual(await where(a), "body");
      assert.equal(await inSight(a), true, await where(a));
    });

    await t.test("«Actualizaciones» in Ajustes: the focus rests on the content of the help", async () => {
      await press(a, "#ajSave [data-action=ajUpdates]");
      await a.waitForFunction(() => CUR_TAB === "ayuda");
      assert.equal(await where(a), "rest content");
    });

    await t.test("the director's suggestions with no music service reached say so", async () => {
      fs.rmSync(path.join(fake, "openverse.json"));
      fs.rmSync(path.join(fake, "jamendo.json"));
      await a.locator(".side .tab", { hasText: "Director IA" }).click();
      await a.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await a.locator("#dirSug [data-action=sug]").waitFor();
      await a.locator("#dirSug [data-action=sug]").click();
      await a.locator("#dirSug", { hasText: "Sin conexión: no se pudo llegar a los servicios de música." }).waitFor();
    });

    await t.test("four renders at 900 px: every «✕ Cancelar» names its job, and the names show whole", async () => {
      await a.setViewportSize({ width: 900, height: 700 });
      await a.locator(".side .tab", { hasText: "Clips" }).click();
      const ids = await a.evaluate(() => CLIPS.list().slice(0, 2).map(c => c.id));
      for (const id of ids) {
        await openClip(a, id);
        await a.waitForFunction(() => document.querySelectorAll("#props .prop [data-action=export]").length >= 2);
        for (const i of [0, 1]) await a.locator("#props .prop [data-action=export]").nth(i).click();
      }
      await renderAtGate(held, 3);
      await a.waitForFunction(() => document.querySelectorAll("#jobs .job [data-action=cancel]").length === 4);
      const cards = await a.evaluate(() => [...document.querySelectorAll("#jobs .job")].map(c => {
        const name = c.querySelector(".job-h b");
        return { name: name.textContent, whole: name.scrollWidth <= name.clientWidth + 1,
          cancel: c.querySelector("[data-action=cancel]").getAttribute("aria-label") || "" };
      }));
      await shot(a, "foco-bandeja-900");
      for (const c of cards) {
        assert.ok(c.cancel.includes(c.name) && c.cancel.startsWith("Cancelar"), JSON.stringify(c));
        assert.equal(c.whole, true, JSON.stringify(c));
      }
      assert.equal(await a.getByRole("button", { name: "Cancelar «" + cards[0].name + "»" }).count(), 1);
      held.release();
    });
    assert.deepEqual(a.errors, []);
  } finally {
    held.release();
    await context.cleanup();
    await install.close();
  }
});

test("a refused ffmpeg download is told as refused", async () => {
  const install = new Install({ ffmpeg: false });
  // The download's first source answers only at the end: the job runs.
  const peer = await FakePeer.start(["www.gyan.dev", "github.com"], [
    { method: "GET", path: "/ffmpeg/builds/ffmpeg-release-essentials.zip", status: 503, body: "ocupado", hold: true },
  ]);
  peer.hook(install.env);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  try {
    await page.locator("#banFfmpeg button").waitFor();
    // Two presses at once (two windows): one starts the download, the
    // program refuses the other while it runs; each is told as answered.
    const told = await page.evaluate(async () => {
      const said = [];
      const show = toast;
      toast = (text, failed) => { said.push([text, !!failed]); show(text, failed); };
      await Promise.all([dlFfmpeg(), dlFfmpeg()]);
      toast = show;
      return said;
    });
    assert.deepEqual(told.slice().sort(), [["Descargando ffmpeg…", false], ["Ya se está haciendo", true]]);
    assert.deepEqual(page.errors, []);
  } finally {
    peer.release();
    await context.cleanup();
    await install.close();
    await peer.close();
  }
});
