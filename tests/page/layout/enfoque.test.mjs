// Where the keyboard is must show: every switch looks different while it has
// the keyboard's focus, and Tab through the settings never lands on a field
// hidden under the sticky save bar, with a card in the job tray too.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Install, browser, pageOf, holdRenders, shot } from "../tolvana.mjs";

// How a switch looks (its track when its real box is invisible (0×0), else
// the box itself), and whether it has the keyboard's focus, read in one go:
// the page's own polls may move the focus between two separate reads.
// With `blur`, the look once the switch has lost the focus.
function looks(page, el, blur = false) {
  return el.evaluate((input, blur) => {
    if (blur) input.blur();
    const part = input.getBoundingClientRect().width > 0 ? input : input.nextElementSibling;
    const s = getComputedStyle(part);
    return {
      look: [s.outlineStyle, s.outlineWidth, s.outlineColor, s.boxShadow, s.borderColor, s.backgroundColor].join(" | "),
      keyboard: input === document.activeElement && input.matches(":focus-visible"),
    };
  }, blur);
}

// Each switch of `root` is looked at focused by the keyboard and not focused;
// returns the labels of those that look the same both ways.
async function unmarked(page, root) {
  const boxes = page.locator(root + " input[type=checkbox]");
  const n = await boxes.count();
  assert.ok(n > 0, root + " has no switch");
  const same = [];
  for (let i = 0; i < n; i++) {
    const box = boxes.nth(i);
    // Reached by the keyboard: from the control before it, Tab. A dialog
    // that has just opened may still put the focus in its own field once; the
    // look counts only while the switch keeps the keyboard's focus.
    let on = null;
    for (let tries = 0; tries < 20 && on === null; tries++) {
      await box.focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const seen = await looks(page, box);
      if (seen.keyboard) on = seen.look;
    }
    assert.ok(on !== null, root + ": switch " + i + " never kept the keyboard's focus");
    const off = (await looks(page, box, true)).look;
    if (on === off) same.push(await box.evaluate(el => el.getAttribute("aria-label") || el.id || el.closest("label").textContent.trim()));
  }
  return { n, same };
}

test("every switch shows the keyboard's focus", async t => {
  const install = new Install();
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  try {
    let count = 0;
    const check = async root => {
      const { n, same } = await unmarked(page, root);
      count += n;
      assert.deepEqual(same, [], root);
    };
    await t.test("editor: the game sound and a music channel", async () => {
      await page.waitForFunction(() => EDITOR.work() && document.querySelector("#labJuego input"));
      await page.evaluate(() => MUSICA.add("prueba.mp3", "Prueba", "propia", false, ""));
      await page.locator("#musLanes input[type=checkbox]").waitFor({ state: "attached" });
      await check("#labJuego");
      await check("#musLanes");
    });
    await t.test("the search dialog's two filters", async () => {
      await page.evaluate(() => BUSCAR.open("editor"));
      // The dialog puts the focus in its search field first.
      await page.waitForFunction(() => document.activeElement.id === "srchQ");
      try {
        await check("#srchmodal .srchsw");
      } finally {
        await page.locator("#srchmodal [data-action=srchClose]").click();
      }
    });
    await t.test("the director's filters and video switches", async () => {
      await page.locator(".side .tab", { hasText: "Director IA" }).click();
      await page.locator("#tab-director .btn", { hasText: "Armar sin IA" }).click();
      await page.locator("#dirPlan .dirsw input").first().waitFor({ state: "attached" });
      await check("#dirPlan");
    });
    await t.test("the two AI switches of the settings", async () => {
      await page.locator(".side .tab", { hasText: "Ajustes" }).click();
      await page.locator("#s_ia_usar_gemini").waitFor({ state: "attached" });
      await check("#f-ia");
    });
    await t.test("help: look for updates when the app opens", async () => {
      await page.locator(".side .tab", { hasText: "Ayuda y manual" }).click();
      await page.locator("#updAuto").waitFor();
      await check("#mUpd");
      await page.locator("#updAuto").focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      await shot(page, "foco-casilla");
    });
    assert.equal(count, 13);
  } finally {
    await context.cleanup();
    await install.close();
  }
});

// Tab from the settings' first control to its save button: each control the
// keyboard stops at lies between the header and the save bar.
async function hiddenStops(page) {
  await page.evaluate(() => { document.querySelector("main.content").scrollTo(0, 0); document.querySelector("#s_video_formato_vertical").focus(); });
  const hidden = [];
  for (let i = 0; i < 200; i++) {
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (el.id === "saveSettings") return { done: true };
      const part = el.getBoundingClientRect().width > 0 ? el : el.nextElementSibling || el;
      const r = part.getBoundingClientRect();
      const bar = document.getElementById("ajSave").getBoundingClientRect();
      const head = document.getElementById("top").getBoundingClientRect();
      const name = el.id || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.tagName;
      return { done: false, name: name, clear: r.top >= head.bottom - 0.5 && r.bottom <= bar.top + 0.5 };
    });
    if (at.done) return hidden;
    if (!at.clear) hidden.push(at.name);
    await page.keyboard.press("Tab");
  }
  throw new Error("Tab never reached «💾 Guardar ajustes»");
}

test("no settings stop is hidden under the save bar", async t => {
  const install = new Install();
  const held = holdRenders(install);
  await install.start();
  const context = await browser();
  const page = await pageOf(context, install);
  try {
    // A montage held at its start keeps a card in the tray.
    await page.locator("#bestbox .best-item.mont").click();
    await page.locator("#jobs .job .btn", { hasText: "✕ Cancelar" }).waitFor();
    await page.locator(".side .tab", { hasText: "Ajustes" }).click();
    await page.locator("#s_ia_modelo").waitFor();
    for (const [width, height] of [[1366, 768], [1920, 1080]]) {
      await t.test(width + "×" + height, async () => {
        await page.setViewportSize({ width, height });
        assert.deepEqual(await hiddenStops(page), []);
      });
    }
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.locator("#s_ia_cloudflare_cuenta").focus();
    await shot(page, "foco-sobre-guardar");
    held.release();
  } finally {
    await context.cleanup();
    await install.close();
  }
});
