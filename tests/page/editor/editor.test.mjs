// The clip editor of the embedded page in a real browser against the real
// program: pieces, slow parts, audio switches, waveforms, preview and saves.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Install, browser, shot, which, pageOf, noteSaves, openClip, answer } from "../tolvana.mjs";

const KILL = "2026-12-04/Bajas/MRV_2026-12-04_20-15-03_baja.mp4";
const MANUAL = "2026-12-04/Manual/MRV_2026-12-04_21-00-00.mp4";
const ODD_FIXTURE = "2026-12-03/Bajas/MRV_2026-12-03_18-00-00_l'as & co.mp4";
// Grey clips of 30 s (the slow-part limits) and 4 s (the preview), in which
// the flash detection finds nothing, and a clip whose voice is a file of its
// own that starts 1.5 s after the picture.
const LONG = "2026-12-05/Manual/MRV_2026-12-05_12-00-00.mp4";
const SHORT = "2026-12-05/Manual/MRV_2026-12-05_11-00-00.mp4";
const VOICE = "2026-12-05/Bajas/MRV_2026-12-05_13-00-00_voz.mp4";
const ODD = "2026-12-05/Bajas/MRV_2026-12-05_14-00-00_<i>\"q\"&'z'.mp4";
const ODD_TEXT = "Zed \"<b>\" & 'Co'";
// Last, the stored edit the save was made from ("" while none is stored).
const KEYS = ["id", "piezas", "lentos", "microfono", "juego", "musica", "base"];

function ffmpeg(args) {
  execFileSync(which("ffmpeg"), ["-hide_banner", "-v", "error", "-y", ...args]);
}

function greyClip(install, id, seconds) {
  const file = path.join(install.clips, ...id.split("/"));
  fs.mkdirSync(path.dirname(file), { recursive: true });
  ffmpeg(["-f", "lavfi", "-i", `testsrc2=s=320x180:r=30:d=${seconds}`, "-f", "lavfi", "-i", `sine=frequency=330:sample_rate=48000:duration=${seconds}`,
    "-vf", "hue=s=0", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", file]);
  fs.writeFileSync(file.replace(/\.mp4$/, ".json"), JSON.stringify({ duracion: seconds }));
}

function addClips(install) {
  greyClip(install, LONG, 30);
  greyClip(install, SHORT, 4);
  fs.mkdirSync(path.dirname(path.join(install.clips, ...VOICE.split("/"))), { recursive: true });
  const mic = path.basename(VOICE).replace(/\.mp4$/, "_mic.m4a");
  install.addClip(KILL, VOICE, {
    duracion: 4.0,
    audio: { microfono: "separado", archivo_microfono: mic, desfase_microfono: 1.5 },
    eventos: [{ tipo: "baja", segundo: 2.6, enemigo: "Voz" }],
  });
  ffmpeg(["-f", "lavfi", "-i", "sine=frequency=880:sample_rate=48000:duration=4", "-c:a", "aac",
    path.join(install.clips, "2026-12-05", "Bajas", mic)]);
  install.addClip(KILL, ODD, { duracion: 4.0, eventos: [{ tipo: "baja", segundo: 2.0, enemigo: ODD_TEXT }] });
}

async function openPage(context, install) {
  return pageOf(context, install, { watch: noteSaves });
}

// Opens a clip by a click on its row and waits for its editor.
async function open(page, id) {
  await openClip(page, id, { media: true });
}

async function at(page, t) {
  await page.evaluate(t => { const v = document.getElementById("vid"); v.pause(); v.currentTime = t; }, t);
}

// The page-x of second t on the edit track.
async function trackX(page, t) {
  const box = await page.locator("#edtl").boundingBox();
  const dur = await page.evaluate(() => EDITOR.dur());
  return { x: box.x + box.width * t / dur, y: box.y, box };
}

// Runs an action and waits for the one save it causes to be answered.
async function saved(page, action) {
  const answer = page.waitForResponse(r => r.url().endsWith("/api/edicion") && r.request().method() === "POST");
  await action();
  const r = await answer;
  await page.waitForFunction(() => !EDITOR.saving());
  return r.request().postDataJSON();
}

async function drag(page, from, toT) {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  const to = await trackX(page, toT);
  await page.mouse.move((from.x + to.x) / 2, from.y, { steps: 4 });
  await page.mouse.move(Math.max(to.box.x + 1, Math.min(to.box.x + to.box.width - 1, to.x)), from.y, { steps: 4 });
  await page.mouse.up();
}

async function spanBox(page, i = 0) {
  // A field typed in further down may have scrolled the track out of view.
  await page.locator("#edtl").scrollIntoViewIfNeeded();
  const b = await page.locator("#edtl .eds").nth(i).boundingBox();
  return { left: { x: b.x + 3, y: b.y + b.height / 2 }, right: { x: b.x + b.width - 3, y: b.y + b.height / 2 },
    mid: { x: b.x + b.width / 2, y: b.y + b.height / 2 } };
}

const near = (a, b, eps = 0.0015) => Math.abs(a - b) <= eps;

test("the clip editor", async t => {
  const install = new Install();
  addClips(install);
  await install.start();
  const context = await browser();
  const page = await openPage(context, install);
  try {
    await t.test("the editor replaces the old notice and draws the kill clip", async () => {
      await open(page, KILL);
      assert.doesNotMatch(await page.locator("#detail").innerText(), /aún no está disponible/);
      const ed = await page.evaluate(() => EDITOR.work());
      assert.equal(ed.editado, false);
      assert.equal(await page.locator("#edtl .edp").count(), ed.piezas.length);
      assert.equal(await page.locator("#edtl .eds").count(), ed.lentos.length);
      assert.equal(await page.locator("#edtl .edev").count(), ed.eventos.length);
      assert.equal(await page.locator("#edevs .edrow").count(), ed.eventos.length);
      // A kill is green, a down of yours cyan.
      const colours = await page.locator("#edtl .edev").evaluateAll(els => els.map(e => e.className));
      assert.deepEqual(colours, ed.eventos.map(e => "edev " + ({ baja: "baja", derribaste: "cyan" }[e.tipo] || "baja")));
      assert.match(await page.locator("#edst").innerText(), /^\d+ pedazo\(s\) · [\d.]+ s del clip → video [\d.]+ s · automático$/);
      // The voice is mixed into the game sound here: a locked row.
      assert.match(await page.locator("#labJuego").innerText(), /🎮 JUEGO \+ VOZ/);
      assert.equal(await page.locator("#labMic").innerText(), "🔒 🎙 MI VOZ");
      assert.match(await page.locator("#laneMic").innerText(), /Tu voz viene mezclada en el canal del juego/);
      assert.match(await page.locator("#edmicinfo").innerText(), /0\.10\.43/);
      // The game waveform is drawn by ffmpeg.
      await page.waitForFunction(() => { const i = document.querySelector("#laneJuego img.wave"); return i && i.complete && i.naturalWidth > 0; });
      await page.locator(".player").scrollIntoViewIfNeeded();
      await shot(page, "20-editor");
    });

    await t.test("event texts and clip ids reach the page only as text", async () => {
      await open(page, ODD);
      assert.match(await page.locator("#edevs").innerText(), /Zed "<b>" & 'Co'/);
      assert.equal(await page.locator("#edevs b").count(), 0);
      assert.equal(await page.locator("#edtl .edev").first().getAttribute("title"), await page.evaluate(() => EDITOR.work().eventos[0].texto));
      await at(page, 1.0);
      const body = await saved(page, () => page.keyboard.press("s"));
      assert.equal(body.id, ODD);
      assert.deepEqual(page.errors, []);
    });

    await t.test("a click on the track and ✂ Partir save two pieces", async () => {
      await open(page, LONG);
      const before = await page.evaluate(() => EDITOR.work().piezas);
      assert.equal(before.length, 1);
      const p = await trackX(page, 12);
      await page.mouse.click(p.x, p.y + 8);
      const t0 = await page.evaluate(() => document.getElementById("vid").currentTime);
      assert.ok(Math.abs(t0 - 12) < 0.2, String(t0));
      const body = await saved(page, () => page.locator(".edbar .btn", { hasText: "✂ Partir" }).click());
      assert.deepEqual(Object.keys(body), KEYS);
      assert.equal(body.piezas.length, 2);
      assert.ok(near(body.piezas[0].b, t0) && near(body.piezas[1].a, t0));
      await page.locator("#edst", { hasText: "✔ editado" }).waitFor();
      assert.equal(await page.evaluate(() => EDITOR.piece()), 1);
      assert.equal(await page.locator("#edtl .edp.sel").count(), 1);
      // The list entry follows the saved edit.
      await page.locator("#list .row.on .tag", { hasText: "✂ Editado" }).waitFor();
    });

    await t.test("a split on a piece's edge is refused", async () => {
      const cuts = await page.evaluate(() => EDITOR.work().piezas.map(p => p.a));
      const cases = [[cuts[1] + 0.05, false], [cuts[1] - 0.05, false], [0.05, false], [cuts[1] + 0.5, true]];
      for (const [t, splits] of cases) {
        const n = await page.evaluate(() => EDITOR.work().piezas.length);
        await at(page, t);
        if (splits) {
          const body = await saved(page, () => page.keyboard.press("S"));
          assert.equal(body.piezas.length, n + 1, String(t));
        } else {
          const sent = page.saves.length;
          await page.keyboard.press("s");
          await page.locator("#toast", { hasText: "Mueve la línea blanca dentro de un pedazo (no en la orilla)" }).waitFor();
          assert.equal(await page.evaluate(() => EDITOR.work().piezas.length), n, String(t));
          await page.waitForTimeout(450);
          assert.equal(page.saves.length, sent, "nothing saved at " + t);
        }
      }
    });

    await t.test("removing pieces, and the last piece is refused", async () => {
      // Pieces now: [0,12] [12,12.5] [12.5,30]. Remove the two right ones.
      for (const t of [12.2, 20]) {
        const body = await saved(page, async () => {
          const p = await trackX(page, t);
          await page.mouse.click(p.x, p.y + 8);
          await page.keyboard.press("Delete");
        });
        assert.equal(body.piezas.find(p => p.a <= t && t < p.b).on, false);
      }
      assert.equal(await page.locator("#edtl .edp.off").count(), 2);
      assert.match(await page.locator("#edToggle").innerText(), /↩ Recuperar pedazo/);
      const p = await trackX(page, 3);
      await page.mouse.click(p.x, p.y + 8);
      assert.match(await page.locator("#edToggle").innerText(), /🗑 Quitar pedazo/);
      const sent = page.saves.length;
      await page.locator("#edToggle").click();
      await page.locator("#toast", { hasText: "Es el último pedazo: no se puede quitar" }).waitFor();
      assert.equal(await page.evaluate(() => EDITOR.work().piezas.filter(p => p.on).length), 1);
      await page.waitForTimeout(450);
      assert.equal(page.saves.length, sent);
      // Restoring with Backspace.
      const q = await trackX(page, 20);
      await page.mouse.click(q.x, q.y + 8);
      const body = await saved(page, () => page.keyboard.press("Backspace"));
      assert.equal(body.piezas.filter(p => p.on).length, 2);
      await shot(page, "21-pedazos");
    });

    await t.test("L adds a slow part and its handles clamp to 0.15 s and 12 s", async () => {
      await at(page, 8);
      let body = await saved(page, () => page.keyboard.press("l"));
      assert.equal(body.lentos.length, 1);
      assert.ok(near(body.lentos[0].a, 7.5) && near(body.lentos[0].b, 8.5), JSON.stringify(body.lentos));
      assert.equal(body.lentos[0].evento, "");
      // L again inside it only selects it.
      await page.keyboard.press("L");
      await page.locator("#toast", { hasText: "Ya hay cámara lenta aquí: arrastra sus orillas o quítala con ✕" }).waitFor();
      // The right handle far right stops 12 s after the start.
      body = await saved(page, async () => drag(page, (await spanBox(page)).right, 28));
      assert.ok(near(body.lentos[0].a, 7.5) && near(body.lentos[0].b, 19.5), JSON.stringify(body.lentos));
      // Left of the start it stops 0.15 s after it.
      body = await saved(page, async () => drag(page, (await spanBox(page)).right, 2));
      assert.ok(near(body.lentos[0].b, 7.65), JSON.stringify(body.lentos));
      // The left handle towards 0 keeps at least 0.15 s and at most 12 s.
      body = await saved(page, async () => drag(page, (await spanBox(page)).left, 9));
      assert.ok(near(body.lentos[0].a, 7.5), JSON.stringify(body.lentos));
      // Typed edges: "hasta" 99 gives at most 12 s, and the middle moved to
      // the end keeps the length and ends at the clip's length.
      body = await saved(page, async () => {
        await page.locator("#edmarks input").nth(1).fill("99");
        await page.locator("#edmarks input").nth(1).press("Enter");
      });
      assert.ok(near(body.lentos[0].b, 19.5), JSON.stringify(body.lentos));
      body = await saved(page, async () => drag(page, (await spanBox(page)).mid, 29.9));
      const L = body.lentos[0].b - body.lentos[0].a;
      assert.ok(near(body.lentos[0].b, 30) && near(L, 12, 0.003), JSON.stringify(body.lentos));
      body = await saved(page, async () => {
        await page.locator("#edmarks input").nth(1).fill("99");
        await page.locator("#edmarks input").nth(1).press("Enter");
      });
      assert.ok(near(body.lentos[0].b, 30), JSON.stringify(body.lentos));
      // A typed value that is no number puts the field back.
      await page.locator("#edmarks input").nth(0).fill("");
      await page.locator("#edmarks input").nth(0).press("Enter");
      assert.equal(await page.locator("#edmarks input").nth(0).inputValue(), await page.evaluate(() => (Math.round(EDITOR.work().lentos[0].a * 100) / 100).toFixed(2)));
      // Pressing and releasing without moving jumps 1 s before it, unsaved.
      const sent = page.saves.length;
      const m = (await spanBox(page)).mid;
      await page.mouse.click(m.x, m.y);
      const a = await page.evaluate(() => EDITOR.work().lentos[0].a);
      assert.ok(Math.abs(await page.evaluate(() => document.getElementById("vid").currentTime) - (a - 1)) < 0.01);
      await page.waitForTimeout(450);
      assert.equal(page.saves.length, sent);
      assert.match(await page.locator("#edmarks").innerText(), /12\.00 s → 34\.29 s en el video · tuya/);
      await page.locator(".player").scrollIntoViewIfNeeded();
      await shot(page, "22-camara-lenta");
      // Escape clears the selection; the cross deletes the span.
      assert.equal(await page.locator("#edDelSlowBtn").isVisible(), true);
      await page.keyboard.press("Escape");
      assert.equal(await page.locator("#edDelSlowBtn").isVisible(), false);
      body = await saved(page, () => page.locator("#edmarks .x").click());
      assert.deepEqual(body.lentos, []);
      await page.locator("#toast", { hasText: "Cámara lenta quitada · el evento se queda marcado" }).waitFor();
    });

    await t.test("five quick changes send one save with the keys in order", async () => {
      const sent = page.saves.length;
      const body = await saved(page, () => page.evaluate(() => {
        for (let i = 0; i < 5; i++) document.querySelector("#labJuego input").click();
      }));
      await page.waitForTimeout(500);
      assert.equal(page.saves.length, sent + 1);
      assert.deepEqual(Object.keys(body), KEYS);
      assert.equal(body.juego, false);
      assert.equal(body.microfono, null);
      assert.deepEqual(body.musica, []);
    });

    await t.test("the game switch mutes the video", async () => {
      assert.equal(await page.evaluate(() => document.getElementById("vid").muted), true);
      assert.match(await page.locator("#laneJuego").innerText(), /🔇 Silenciado en este video/);
      assert.equal(await page.locator("#labJuego .struck").count(), 1);
      const body = await saved(page, () => page.locator("#labJuego label.sw").click());
      assert.equal(body.juego, null);
      assert.equal(await page.evaluate(() => document.getElementById("vid").muted), false);
      assert.equal(await page.locator("#laneJuego .muteov").count(), 0);
    });

    await t.test("a change still waiting is saved for its clip when another clip opens", async () => {
      await page.evaluate(id => {
        document.querySelector("#labJuego input").click();  // game off, save waiting
        CLIPS.open(id);
      }, MANUAL);
      await page.waitForFunction(id => CLIPS.detail() && CLIPS.detail().id === id, MANUAL);
      await page.waitForFunction(long => CLIPS.list().find(c => c.id === long).editado && !EDITOR.saving(), LONG);
      const last = page.saves[page.saves.length - 1];
      assert.equal(last.id, LONG);
      assert.equal(last.juego, false);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), true);
      assert.equal(await page.evaluate(() => CLIPS.detail().edicion.editado), false);
      // Back on the long clip, its saved edit is there.
      await open(page, LONG);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), false);
    });

    await t.test("reset asks and restores the automatic edit", async () => {
      await page.locator(".edbar .btn", { hasText: "↺ Restablecer original" }).click();
      assert.equal(await answer(page), "¿Restablecer este clip a lo original?\n\nSe borran tus cortes, cámaras lentas, audio y música de este clip y vuelve a como lo propone Tolvana.");
      assert.equal(await page.evaluate(() => EDITOR.work().editado), true);
      // The reset names the stored edit it was made from, as a save does.
      const seen = await page.evaluate(() => CLIPS.detail().edicion.sello);
      assert.match(seen, /^[0-9a-f]{16}$/);
      const reset = page.waitForRequest(r => r.url().endsWith("/api/edicion/borrar"));
      await page.locator(".edbar .btn", { hasText: "↺ Restablecer original" }).click();
      await answer(page, "↺ Restablecer");
      assert.deepEqual((await reset).postDataJSON(), { id: LONG, base: seen });
      await page.locator("#toast", { hasText: "↺ Clip restablecido a lo original" }).waitFor();
      assert.equal(await page.evaluate(() => EDITOR.work().editado), false);
      assert.equal(await page.evaluate(() => EDITOR.work().piezas.length), 1);
      assert.equal(await page.evaluate(() => EDITOR.work().juego), true);
      assert.match(await page.locator("#edst").innerText(), /· automático$/);
      assert.equal(await page.locator("#propsCard .card-h .muted").innerText(), "edición automática");
    });

    await t.test("the preview skips a removed piece and plays slow parts slowly", async () => {
      await open(page, SHORT);
      assert.deepEqual(await page.evaluate(() => [EDITOR.work().piezas.length, EDITOR.work().lentos.length]), [1, 0]);
      // Pieces [0,1] [1,2] [2,end]; the middle one removed; slow 2.5 to 3.5.
      for (const t of [1, 2]) { await at(page, t); await saved(page, () => page.keyboard.press("s")); }
      await saved(page, async () => {
        const p = await trackX(page, 1.5);
        await page.mouse.click(p.x, p.y + 8);
        await page.keyboard.press("Delete");
      });
      await at(page, 3);
      await saved(page, () => page.keyboard.press("l"));
      const ed = await page.evaluate(() => ({ piezas: EDITOR.work().piezas, lentos: EDITOR.work().lentos, vel: EDITOR.speed() }));
      assert.deepEqual(ed.piezas.map(p => p.on), [true, false, true]);
      assert.equal(ed.vel, 0.35);
      await page.evaluate(() => {
        const v = document.getElementById("vid");
        window.SAMPLES = [];
        const take = () => {
          window.SAMPLES.push({ t: v.currentTime, r: v.playbackRate, pp: v.preservesPitch, paused: v.paused, prev: EDITOR.previewing() });
          if (window.SAMPLES.length < 5000) requestAnimationFrame(take);
        };
        requestAnimationFrame(take);
      });
      await page.keyboard.press("p");
      await page.waitForFunction(() => SAMPLES.some(s => s.prev && !s.paused));
      await page.waitForFunction(() => !EDITOR.previewing(), null, { timeout: 300000 });
      const samples = (await page.evaluate(() => SAMPLES)).filter(s => s.prev && !s.paused);
      const inside = samples.filter(s => s.t > 1.03 && s.t < 1.97);
      assert.ok(inside.length <= 1, "played the removed piece: " + JSON.stringify(inside));
      assert.ok(samples.some(s => s.t > 2.05 && s.t < 2.45), "played after the removed piece");
      const slow = samples.filter(s => s.t > 2.6 && s.t < 3.4);
      assert.ok(slow.length > 3, "samples in the slow part");
      assert.ok(slow.every(s => s.r === 0.35 && s.pp === false), JSON.stringify(slow.slice(0, 3)));
      const after = samples.filter(s => s.t > 3.65);
      assert.ok(after.length && after.every(s => s.r === 1), "back to 1 after the slow part");
      const end = await page.evaluate(() => { const v = document.getElementById("vid"); return { r: v.playbackRate, paused: v.paused }; });
      assert.deepEqual(end, { r: 1, paused: true });
    });

    await t.test("start here, end here and a slow part at the clip's end", async () => {
      const kept = body => body.piezas.filter(p => p.on).map(p => [p.a, p.b]);
      const starts = page.locator(".edbar .btn", { hasText: "⇤ Empieza aquí" });
      const ends = page.locator(".edbar .btn", { hasText: "Termina aquí ⇥" });
      const cases = [
        // Inside the last piece only the part from the play head stays.
        [3, starts, [[3, 4]]],
        // At the very end every piece would go: the last one comes back.
        [4, starts, [[3, 4]]],
        // End here at the very start: the first piece comes back.
        [0, ends, [[0, 1]]],
      ];
      for (const [time, button, want] of cases) {
        await at(page, time);
        const body = await saved(page, () => button.click());
        assert.deepEqual(kept(body), want, String(time));
      }
      // "Lenta aquí" at the last second still gives half a second.
      await at(page, 4);
      const body = await saved(page, () => page.keyboard.press("l"));
      assert.ok(body.lentos.some(s => near(s.a, 3.5) && near(s.b, 4)), JSON.stringify(body.lentos));
      // Letters typed in a number field are no commands.
      const sent = page.saves.length;
      const before = await page.evaluate(() => JSON.stringify(EDITOR.work()));
      await page.locator("#edmarks input").first().focus();
      await page.keyboard.type("slp");
      await page.waitForTimeout(450);
      assert.equal(page.saves.length, sent);
      assert.equal(await page.evaluate(() => JSON.stringify(EDITOR.work())), before);
      assert.equal(await page.evaluate(() => document.getElementById("vid").paused), true);
      await page.locator("#edtl").click({ position: { x: 2, y: 4 } });
      // A save the program refuses keeps the working copy and says why.
      const stored = await page.evaluate(() => JSON.stringify(CLIPS.detail().edicion.piezas));
      await at(page, 3.7);
      const refused = await saved(page, () => starts.click());
      assert.deepEqual(kept(refused), [[3.7, 4]]);
      await page.locator("#toast", { hasText: "Deja al menos un pedazo de medio segundo" }).waitFor();
      assert.deepEqual(await page.evaluate(() => EDITOR.work().piezas.filter(p => p.on).map(p => [p.a, p.b])), [[3.7, 4]]);
      assert.equal(await page.evaluate(() => JSON.stringify(CLIPS.detail().edicion.piezas)), stored);
      // In another tab the editor's keys do nothing.
      await page.locator('.side [data-tab="exportados"]').click();
      const n = await page.evaluate(() => EDITOR.work().piezas.length);
      await at(page, 2.5);
      await page.keyboard.press("s");
      await page.keyboard.press("l");
      await page.waitForTimeout(450);
      assert.equal(await page.evaluate(() => [EDITOR.work().piezas.length, EDITOR.saving()]).then(x => x.join()), [n, false].join());
      await page.locator("#navHome").click();
    });

    await t.test("a separate voice has its switch, waveform and sync", async () => {
      await open(page, VOICE);
      assert.equal(await page.locator("#labMic").innerText(), "🎙 MI VOZ");
      assert.equal(await page.locator("#edmicinfo").isHidden(), true);
      assert.match(await page.locator("#labJuego").innerText(), /🎮 JUEGO$/);
      const wave = page.locator("#laneMic img.wave");
      assert.equal(await wave.getAttribute("src"), "/wave?id=" + encodeURIComponent(VOICE) + "&src=mic");
      assert.equal(await wave.evaluate(e => e.style.left), "37.5%");
      await page.waitForFunction(() => { const i = document.querySelector("#laneMic img.wave"); return i && i.complete && i.naturalWidth > 0; });
      assert.equal(await page.locator("#micaud").getAttribute("src"), "/media?id=" + encodeURIComponent(VOICE) + "&mic=1");
      // Playing from the start: silent for 1.5 s, then within 0.15 s.
      await page.evaluate(() => {
        const v = document.getElementById("vid"), a = document.getElementById("micaud");
        window.VOICE = [];
        const take = () => { window.VOICE.push({ v: v.currentTime, a: a.currentTime, paused: a.paused, vp: v.paused }); if (!v.ended) requestAnimationFrame(take); };
        v.currentTime = 0;
        v.play();
        requestAnimationFrame(take);
      });
      await page.waitForFunction(() => document.getElementById("vid").ended, null, { timeout: 300000 });
      const voice = (await page.evaluate(() => VOICE)).filter(s => !s.vp);
      assert.ok(voice.filter(s => s.v < 1.4).every(s => s.paused), "the voice waits for its start");
      const late = voice.filter(s => s.v > 2.2 && s.v < 3.8);
      assert.ok(late.length > 3 && late.every(s => !s.paused && Math.abs(s.a - (s.v - 1.5)) <= 0.2), JSON.stringify(late.slice(0, 4)));
      // Switched off: saved as false and the voice element is emptied.
      const body = await saved(page, () => page.locator("#labMic label.sw").click());
      assert.equal(body.microfono, false);
      assert.equal(await page.locator("#micaud").getAttribute("src"), null);
      assert.match(await page.locator("#laneMic").innerText(), /🔇 Tu voz no va en este video/);
      await page.locator(".player").scrollIntoViewIfNeeded();
      await shot(page, "23-voz");
    });

    await t.test("a saved edit survives a reload and shortens the next export", async () => {
      await open(page, KILL);
      const auto = await page.evaluate(() => CLIPS.detail().plan.salida);
      // Keep only the part before the second kill.
      await at(page, 2.9);
      await saved(page, () => page.locator(".edbar .btn", { hasText: "Termina aquí ⇥" }).click());
      const edited = await page.evaluate(() => ({ piezas: EDITOR.work().piezas, salida: CLIPS.detail().plan.salida }));
      assert.ok(edited.salida < auto - 0.5, JSON.stringify([auto, edited.salida]));
      await page.reload();
      await page.locator("#list .row").first().waitFor();
      await open(page, KILL);
      assert.deepEqual(await page.evaluate(() => EDITOR.work().piezas), edited.piezas);
      assert.equal(await page.evaluate(() => EDITOR.work().editado), true);
      assert.match(await page.locator("#edst").innerText(), /✔ editado$/);
      await page.locator("#props .prop").nth(0).locator(".prop-h .btn").click();
      await page.locator("#toast", { hasText: "Video listo ✔" }).waitFor({ timeout: 300000 });
      const out = await page.evaluate(() => TRABAJOS.list().find(j => j.tipo === "exportar" && j.clip === CLIPS.current()).salida);
      const secs = Number(execFileSync(which("ffprobe"), ["-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out]).toString());
      assert.ok(Math.abs(secs - edited.salida) < 0.35, JSON.stringify([secs, edited.salida, auto]));
      assert.ok(secs < auto - 0.4);
    });

    await t.test("no errors and nothing loaded from elsewhere", async () => {
      assert.deepEqual(page.errors, []);
      assert.deepEqual(context.foreign, []);
    });
  } finally {
    await context.cleanup();
    await install.close();
  }
});
