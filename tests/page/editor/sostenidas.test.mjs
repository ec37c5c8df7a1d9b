// A key held down repeats; the page takes each press once. A repeated Enter
// or Space presses nothing, wherever the focus is or goes after the first
// press, and the release of a held Space presses only the control it went
// down on. Typing in a text field repeats as it always does.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, notePosts, openClip } from "../tolvana.mjs";

const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);

// The key pressed and held: the first press, then `repeats` presses that
// the browser marks as repeats (the key is still down), then the release.
// `between` runs after the first press, before the repeats.
async function hold(page, key, repeats, between) {
  await page.keyboard.down(key);
  if (between) await between();
  for (let i = 0; i < repeats; i++) await page.keyboard.down(key);
  await page.keyboard.up(key);
}

// The control reached by the keyboard, as a user reaches it: from the one
// before it, Tab. (The clip video's own controls, before some of them,
// may take a Tab as they appear while it loads: tried again then.)
async function reach(page, locator) {
  for (let tries = 0; tries < 20; tries++) {
    await locator.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    if (await locator.evaluate(el => el === document.activeElement)) return;
  }
  assert.fail("never reached by Tab: " + await locator.evaluate(el => el.outerHTML.slice(0, 80)));
}

test("a held key presses once", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install, { watch: notePosts });
  try {
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id, { media: true });
    await page.evaluate(() => document.getElementById("vid").pause());

    // The browser marks a key pressed again while held as a repeat.
    await t.test("a key pressed while held arrives as a repeat", async () => {
      await page.evaluate(() => {
        window.SEEN = [];
        window.addEventListener("keydown", e => { if (e.key === "ArrowLeft") SEEN.push(e.repeat); }, true);
      });
      await page.locator("#topTitle").click();
      await hold(page, "ArrowLeft", 2);
      assert.deepEqual(await page.evaluate(() => SEEN), [false, true, true]);
    });

    await t.test("Enter held on the first slow span's ✕ removes that span only", async () => {
      await page.evaluate(() => {
        const step = EDITOR.dur() / 8, len = Math.min(0.3, step / 2);
        EDITOR.work().lentos = [1, 2, 3, 4, 5, 6, 7].map(i => ({ a: i * step - len, b: i * step, evento: "" }));
        EDITOR.changed();
      });
      await settled(page);
      const first = page.locator("#edmarks .edslow button.x").first();
      assert.equal(await page.locator("#edmarks .edslow button.x").count(), 7);
      const gone = await page.evaluate(() => EDITOR.work().lentos[0].a);
      await reach(page, first);
      await hold(page, "Enter", 8);
      await settled(page);
      const left = await page.evaluate(() => EDITOR.work().lentos.map(s => s.a));
      assert.equal(left.length, 6, "one span removed of seven");
      assert.ok(!left.includes(gone), "the first one");
      assert.equal((await page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)), id)).edicion.lentos.length, 6);
    });

    await t.test("a held Space presses nothing when the focus moved while it was down", async () => {
      const crosses = page.locator("#edmarks .edslow button.x");
      await reach(page, crosses.nth(0));
      // The page hands the focus on under the held key (a redraw does).
      await hold(page, " ", 5, () => crosses.nth(1).evaluate(el => el.focus()));
      await settled(page);
      assert.equal(await page.evaluate(() => EDITOR.work().lentos.length), 6);
      assert.equal(await page.evaluate(() => document.activeElement.matches("#edmarks .edslow button.x")), true);
    });

    await t.test("a held Space on the game switch turns it off, once", async () => {
      const sw = page.locator("#labJuego input");
      await reach(page, sw);
      await hold(page, " ", 6);
      await settled(page);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), false);
      assert.equal(await sw.isChecked(), false);
    });

    await t.test("Enter held on «〰» turns the fade on, once", async () => {
      await page.evaluate(() => { MUSICA.add("uno.mp3", "Uno", "propia", false, ""); MUSICA.add("dos.mp3", "Dos", "propia", false, ""); });
      await settled(page);
      const fade = page.locator("#musLanes [data-action=musFade]").first();
      await reach(page, fade);
      await hold(page, "Enter", 5);
      await settled(page);
      assert.deepEqual(await page.evaluate(() => EDITOR.work().musica.map(c => !!c.fundido)), [true, false]);
    });

    await t.test("Enter held on «✕ Quitar este canal» removes that channel and opens nothing", async () => {
      const remove = page.locator('#musLanes [title="Quitar este canal"]').first();
      await reach(page, remove);
      await hold(page, "Enter", 8);
      await settled(page);
      assert.deepEqual(await page.evaluate(() => EDITOR.work().musica.map(c => c.nombre)), ["Dos"]);
      assert.equal(await page.evaluate(() => dlgTop()), null, "no menu and no dialog opened");
    });

    await t.test("Enter held on «☕ Apóyame» opens the picker and no donation page", async () => {
      const opened = () => page.posts.filter(p => p.path === "/api/abrir").length;
      const before = opened();
      await reach(page, page.locator(".foot .btn", { hasText: "Apóyame" }));
      // Held for a while: the picker has put the focus on its card button
      // before the repeats come.
      await hold(page, "Enter", 6, () => page.waitForFunction(() => document.activeElement.id === "dpkCard"));
      assert.equal(await page.locator("#donPick:not(.hide)").count(), 1, "the picker stays open");
      assert.equal(opened(), before);
      await page.keyboard.press("Escape");
      await page.locator("#donPick.hide").waitFor({ state: "attached" });
    });

    await t.test("held keys type in a text field, and Enter types lines in a text area", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      const box = page.locator("#dirPrompt");
      await box.waitFor();
      await box.focus();
      await hold(page, "a", 4);
      await hold(page, "Enter", 2);
      await hold(page, " ", 2);
      await hold(page, "Backspace", 1);
      assert.equal(await box.inputValue(), "aaaaa\n\n\n ");
    });
    assert.deepEqual(page.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
