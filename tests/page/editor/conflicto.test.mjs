// A save refused because another window stored a newer edit meanwhile: the
// question takes the focus from the control that made the change, so Tab
// reaches its choices at once and a key pressed again chooses nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, openClip, until } from "../tolvana.mjs";

const settled = page => page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);

test("a refused save puts the focus into the question", async () => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  const other = await pageOf(context, install);
  try {
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id, { media: true });
    await openClip(other, id);

    // This window's save is held on its way until the other window has
    // stored its own edit.
    let release;
    const gate = new Promise(r => { release = r; });
    let held = false;
    await page.route(/\/api\/edicion$/, async route => {
      held = true;
      await gate;
      await route.continue();
    });
    // The white line in the middle, where «✂ Partir» splits the piece.
    await page.evaluate(() => { const v = document.getElementById("vid"); v.pause(); v.currentTime = EDITOR.dur() / 2; });
    const split = page.locator("#detail [data-action=edSplit]");
    await split.focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => EDITOR.saving());
    await until(() => held, "the save at the gate");

    await other.evaluate(() => { EDITOR.work().lentos = []; EDITOR.changed(); });
    await settled(other);
    release();
    await page.locator("#edConflict .conflictrow").waitFor();
    assert.equal(await page.evaluate(() => document.activeElement.matches("#edConflict .conflictrow")), true);
    await page.keyboard.press("Enter");  // a key pressed again chooses nothing
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Conservar la mía");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Quedarme con la guardada");
    assert.equal(await page.locator("#edConflict .conflictrow").count(), 1, "the question is still open");

    // The choice made, the focus rests on the editor's summary, where a
    // second Enter changes nothing.
    const pieces = () => page.evaluate(() => JSON.stringify(EDITOR.work().piezas));
    await page.keyboard.press("Enter");
    await page.locator("#edConflict").waitFor({ state: "detached" });
    await settled(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "edst");
    const before = await pieces();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await settled(page);
    assert.equal(await pieces(), before, "nothing changed");
    assert.deepEqual(page.errors, []);
    assert.deepEqual(other.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

// Two windows on one clip. This window's save is held on its way until the
// other one has stored an edit, so the save is refused and the question
// opens; `during` runs while the save is held.
async function refused(page, other, change, during) {
  let release;
  const gate = new Promise(r => { release = r; });
  await page.route(/\/api\/edicion$/, async route => {
    await gate;
    await route.continue();
  });
  const sent = page.waitForRequest(r => r.method() === "POST" && r.url().endsWith("/api/edicion"));
  await change();
  await sent;
  // The other window first shows what is stored, so its own save goes in.
  const stamp = await other.evaluate(() => get("/api/clip?id=" + encodeURIComponent(CLIPS.detail().id)).then(d => d.edicion.sello));
  await other.waitForFunction(s => CLIPS.detail().edicion.sello === s, stamp);
  await other.evaluate(() => { EDITOR.work().juego = !EDITOR.work().juego; EDITOR.changed(); });
  await settled(other);
  if (during) await during();
  release();
  await page.locator("#edConflict .conflictrow").waitFor();
  await page.unroute(/\/api\/edicion$/);
}

test("after a choice the focus rests on the editor's summary; a field being typed in keeps it", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  const other = await pageOf(context, install);
  try {
    const id = await page.evaluate(() => CLIPS.current());
    await openClip(page, id, { media: true });
    await openClip(other, id);
    await page.evaluate(() => { const v = document.getElementById("vid"); v.pause(); v.currentTime = EDITOR.dur() / 2; });
    const split = page.locator("#detail [data-action=edSplit]");
    // «✂ Partir» pressed with Enter, somewhere new each time.
    let at = 0.2;
    const byKeys = async () => {
      at += 0.15;
      await page.evaluate(at => { document.getElementById("vid").currentTime = EDITOR.dur() * at; }, at);
      await split.focus();
      await page.keyboard.press("Enter");
    };

    for (const [choice, mine] of [["Quedarme con la guardada", false], ["Conservar la mía", true]]) {
      await t.test("«" + choice + "» by the keyboard", async () => {
        await refused(page, other, byKeys);
        await page.keyboard.press("Tab");
        if (!mine) await page.keyboard.press("Tab");
        assert.equal(await page.evaluate(() => document.activeElement.textContent), choice);
        await page.keyboard.press("Enter");
        await page.locator("#edConflict").waitFor({ state: "detached" });
        await settled(page);
        await settled(other);
        assert.equal(await page.evaluate(() => document.activeElement.id), "edst", "the editor's summary, not a control that edits");
        const stored = async () => JSON.stringify((await page.evaluate(id => get("/api/clip?id=" + encodeURIComponent(id)), id)).edicion);
        const chosen = await stored();
        await page.keyboard.press("Enter");
        await page.keyboard.press("Enter");
        await settled(page);
        assert.equal(await stored(), chosen, "a second Enter changed nothing");
      });
    }

    await t.test("a digit typed into a slow span's field is kept when the question comes", async () => {
      await page.evaluate(() => {
        const d = EDITOR.dur();
        EDITOR.work().lentos = [{ a: d * 0.2, b: d * 0.2 + 0.5, evento: "" }];
        EDITOR.changed();
      });
      await settled(page);
      await settled(other);
      await other.waitForFunction(() => EDITOR.work().lentos.length === 1);
      const field = page.locator('#edmarks input[data-edge="b"]');
      const typed = await field.inputValue();
      await refused(page, other, byKeys, async () => {
        await field.focus();
        await page.keyboard.press("End");
        await page.keyboard.type("1");
      });
      assert.equal(await field.evaluate(el => el === document.activeElement), true, "the field keeps the focus");
      await page.keyboard.type("2");
      assert.equal(await field.inputValue(), typed + "12");
      assert.equal(await page.locator("#edConflict .conflictrow").count(), 1);
    });
    assert.deepEqual(page.errors, []);
    assert.deepEqual(other.errors, []);
  } finally {
    await context.cleanup();
    await install.close();
  }
});
