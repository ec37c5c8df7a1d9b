// An analysis that ends while the user types a slow part's «hasta»: the
// clip is drawn again only once the field is left. Until then the field is
// the same element, in the same place, with the caret where the typing
// left it, and nothing typed is saved; left, what was typed is taken
// (and, where the analysis stored a newer edit meanwhile, kept by the
// question that offers both).
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, noteSaves, pollsPass } from "../tolvana.mjs";
import { fakeGemini } from "../director/gemini.mjs";
import { press } from "./foco.mjs";

test("an analysis ending under the typing leaves the field alone", async () => {
  const install = new Install();
  const gemini = await fakeGemini(install, JSON.stringify({ impactos: [] }), { hold: true });
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install, { watch: noteSaves });
  await page.setViewportSize({ width: 1366, height: 768 });
  try {
    await page.waitForFunction(() => EDITOR.work() && EDITOR.work().lentos.length && document.querySelector("#edmarks input[data-edge=b]"));
    await page.locator("#aiBtn").focus();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "ia" && j.corriendo));

    const field = page.locator("#edmarks input[data-edge=b]").first();
    const was = Number(await field.inputValue());
    // Well inside the span's limits: the analysis may store an edit whose
    // span is shorter, and an edge typed past its longest is held to it.
    const typed = (was - 0.4).toFixed(1);
    await field.focus();
    await page.keyboard.press("Control+A");
    await page.keyboard.type(typed);
    const place = () => field.evaluate(el => { el.dataset.mine = "1"; return Math.round(el.getBoundingClientRect().top); });
    const top = await place();
    const saves = page.saves.length;

    gemini.release();
    await page.waitForFunction(() => TRABAJOS.list().some(j => j.tipo === "ia" && !j.corriendo));
    await pollsPass(page, 1);
    const same = page.locator("#edmarks input[data-mine]");
    assert.equal(await same.count(), 1, "the field is the same element");
    assert.equal(await same.evaluate(el => el === document.activeElement), true);
    // In its place: no redraw moved it (a label above it changing by a
    // pixel is no move).
    const moved = Math.abs(Math.round(await same.evaluate(el => el.getBoundingClientRect().top)) - top);
    assert.ok(moved <= 4, "moved by " + moved + " px");
    // The caret stayed at the end of the typing.
    await page.keyboard.type("5");
    assert.equal(await same.inputValue(), typed + "5");
    assert.equal(page.saves.length, saves, "nothing typed was saved");

    // Left, the field's value is taken: saved, or, when the analysis
    // stored a newer edit of the clip meanwhile, offered beside it; kept
    // by the keyboard, it is stored.
    const want = Number(typed + "5");
    const has = list => list.some(x => Math.abs(x.b - want) < 0.001);
    await page.keyboard.press("Tab");
    // Settled either way: stored (nothing pending, the value in the
    // edit), or the question. The value shows in the edit at once, before
    // its save goes out, so that alone does not tell the save's end.
    await page.waitForFunction(want => (!EDITOR.saving() && EDITOR.unsaved().length === 0 &&
      EDITOR.work().lentos.some(x => Math.abs(x.b - want) < 0.001)) ||
      !!document.querySelector("#edConflict .conflictrow"), want);
    if (await page.locator("#edConflict .conflictrow").count()) {
      await press(page, "#edConflict .btn >> text=Conservar la mía");
      await page.locator("#edConflict").waitFor({ state: "detached" });
    }
    await page.waitForFunction(() => !EDITOR.saving() && EDITOR.unsaved().length === 0);
    assert.ok(has(await page.evaluate(() => EDITOR.work().lentos)));
    assert.deepEqual(page.errors, []);
  } finally {
    gemini.release();
    await context.cleanup();
    await install.close();
    gemini.close();
  }
});
