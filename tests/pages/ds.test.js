// The design system's style layer in Chromium, on the pages as the app serves them:
// token values in both themes, the components' colours, the Inter faces and the
// contrast the layers promise. Screenshots of a sample go to test-artifacts/.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { openPage, stopBundleServer, artifactsDir } from './harness.js';

after(stopBundleServer);

const abrir = (opciones) => openPage('index.html', opciones);

// [token, light, dark] — dark null: the dark layer leaves it as in light.
const COLORES = [
  ['--vc-primary', '#5645d4', null],
  ['--vc-primary-pressed', '#4534b3', null],
  ['--vc-primary-deep', '#3a2a99', null],
  ['--vc-on-primary', '#ffffff', null],
  ['--vc-brand-navy', '#0a1530', null],
  ['--vc-brand-navy-deep', '#070f24', null],
  ['--vc-brand-navy-mid', '#1a2a52', '#8ec2f5'],
  ['--vc-link-blue', '#0075de', '#58a6ff'],
  ['--vc-link-blue-pressed', '#005bab', '#7cb8ff'],
  ['--vc-brand-orange', '#dd5b00', null],
  ['--vc-brand-orange-deep', '#793400', '#ffab6b'],
  ['--vc-brand-pink', '#ff64c8', null],
  ['--vc-brand-pink-deep', '#a02e6d', '#ffa8d6'],
  ['--vc-brand-purple', '#7b3ff2', null],
  ['--vc-brand-purple-300', '#d6b6f6', null],
  ['--vc-brand-purple-800', '#391c57', '#c0aaf7'],
  ['--vc-brand-teal', '#2a9d99', null],
  ['--vc-brand-green', '#1aae39', '#5ed67c'],
  ['--vc-brand-green-deep', '#127b28', '#5ed67c'],
  ['--vc-brand-yellow', '#f5d75e', null],
  ['--vc-brand-brown', '#523410', '#d9bd8a'],
  ['--vc-card-tint-peach', '#ffe8d4', '#3a2618'],
  ['--vc-card-tint-rose', '#fde0ec', '#3a1e2d'],
  ['--vc-card-tint-mint', '#d9f3e1', '#17301f'],
  ['--vc-card-tint-lavender', '#e6e0f5', '#272040'],
  ['--vc-card-tint-sky', '#dcecfa', '#162838'],
  ['--vc-card-tint-yellow', '#fef7d6', '#332d16'],
  ['--vc-card-tint-yellow-bold', '#f9e79f', '#3f371a'],
  ['--vc-card-tint-cream', '#f8f5e8', '#2b2922'],
  ['--vc-card-tint-gray', '#f0eeec', '#2c2b28'],
  ['--vc-canvas', '#ffffff', '#1b1b1a'],
  ['--vc-surface', '#f6f5f4', '#262524'],
  ['--vc-surface-soft', '#fafaf9', '#201f1e'],
  ['--vc-hairline', '#e5e3df', '#34332f'],
  ['--vc-hairline-soft', '#ede9e4', '#2b2a27'],
  ['--vc-hairline-strong', '#c8c4be', '#4a4843'],
  ['--vc-ink-deep', '#000000', '#ffffff'],
  ['--vc-ink', '#1a1a1a', '#ebeae8'],
  ['--vc-charcoal', '#37352f', '#d4d2cd'],
  ['--vc-slate', '#5d5b54', '#b0ada6'],
  ['--vc-steel', '#72706b', '#94918a'],
  ['--vc-stone', '#a4a097', '#8d8a82'],
  ['--vc-muted', '#bbb8b1', '#5e5b56'],
  ['--vc-on-dark', '#ffffff', null],
  ['--vc-on-dark-muted', '#a4a097', null],
  ['--vc-success', '#1aae39', '#43c463'],
  ['--vc-warning', '#dd5b00', '#ff8c42'],
  ['--vc-error', '#d42e2e', '#ff6b6b']
];

const FIJOS = {
  '--vc-space-xxs': '4px', '--vc-space-xs': '8px', '--vc-space-sm': '12px', '--vc-space-md': '16px',
  '--vc-space-lg': '20px', '--vc-space-xl': '24px', '--vc-space-xxl': '32px', '--vc-space-xxxl': '40px',
  '--vc-space-section-sm': '48px', '--vc-space-section': '64px', '--vc-space-section-lg': '96px',
  '--vc-space-hero': '120px',
  '--vc-radius-xs': '4px', '--vc-radius-sm': '6px', '--vc-radius-md': '8px', '--vc-radius-lg': '12px',
  '--vc-radius-xl': '16px', '--vc-radius-xxl': '20px', '--vc-radius-xxxl': '24px', '--vc-radius-full': '9999px'
};

const SOMBRAS = [
  ['--vc-shadow-1', 'rgba(15, 15, 15, 0.04) 0px 1px 2px 0px', 'rgba(0, 0, 0, 0.30) 0px 1px 2px 0px'],
  ['--vc-shadow-2', 'rgba(15, 15, 15, 0.08) 0px 4px 12px 0px', 'rgba(0, 0, 0, 0.42) 0px 4px 12px 0px'],
  ['--vc-shadow-3', 'rgba(15, 15, 15, 0.2) 0px 24px 48px -8px', 'rgba(0, 0, 0, 0.60) 0px 24px 48px -8px'],
  ['--vc-shadow-4', 'rgba(15, 15, 15, 0.16) 0px 16px 48px -8px', 'rgba(0, 0, 0, 0.52) 0px 16px 48px -8px']
];

// Sample of every component the pages use; inserted into the served page.
const MUESTRA = `
<div id="muestra-ds">
  <nav class="vc-top-nav">
    <span class="vc-top-nav__brand">volcet.time</span>
    <div class="vc-top-nav__links">
      <a class="vc-top-nav__link vc-top-nav__link--active" href="#">Registro</a>
      <a class="vc-top-nav__link" href="#">Mi semana</a>
      <a class="vc-top-nav__link" href="#">Clientes</a>
      <a class="vc-top-nav__link" href="#">Calidad</a>
    </div>
    <div class="vc-top-nav__actions"><button class="vc-btn vc-btn--ghost" type="button">Ajustes</button></div>
  </nav>
  <section style="padding: 24px; display: grid; gap: 20px;">
    <h3 class="vc-type-h3">Tipos 600</h3>
    <p class="vc-type-body-md-medium">Texto 500, cuerpo medio.</p>
    <p class="vc-type-body-sm">Texto 400, cuerpo pequeño. <span class="vc-type-caption" id="m-error" style="color: var(--vc-error)">Error de conexión</span></p>
    <p class="vc-type-micro-uppercase">micro en mayúsculas</p>
    <div class="vc-pill-tabs">
      <button class="vc-pill-tab vc-pill-tab--active" id="m-pill-activa" type="button">Hoy</button>
      <button class="vc-pill-tab" id="m-pill" type="button">Semana</button>
    </div>
    <div class="vc-segmented-tabs">
      <button class="vc-segmented-tab vc-segmented-tab--active" type="button">Resumen</button>
      <button class="vc-segmented-tab" type="button">Revisión</button>
    </div>
    <div style="display: flex; gap: 8px; flex-wrap: wrap;">
      <button class="vc-btn vc-btn--primary" id="m-primario" type="button">Iniciar temporizador</button>
      <button class="vc-btn vc-btn--primary" id="m-primario-off" type="button" disabled>Iniciar</button>
      <button class="vc-btn vc-btn--dark" id="m-oscuro" type="button">Exportar</button>
      <button class="vc-btn vc-btn--dark" id="m-oscuro-off" type="button" disabled>Exportar</button>
      <button class="vc-btn vc-btn--secondary" type="button">Cancelar</button>
    </div>
    <div style="display: flex; gap: 8px;">
      <span class="vc-badge vc-badge--tag-purple" id="m-tag-purple">En cola</span>
      <span class="vc-badge vc-badge--tag-orange" id="m-tag-orange">Pendiente</span>
      <span class="vc-badge vc-badge--tag-green" id="m-tag-green">Sincronizada</span>
      <span class="vc-badge vc-badge--tag-green"><span id="m-verde-relleno" style="color: var(--vc-brand-green)">relleno</span></span>
    </div>
    <label class="vc-search-pill"><span class="vc-search-pill__icon">⌕</span><input class="vc-search-pill__field" placeholder="Buscar cliente"></label>
    <div class="vc-stat-row">
      <div class="vc-stat-row__grid">
        <div class="vc-stat-row__stat">
          <div class="vc-stat-row__value">32 h</div>
          <div class="vc-stat-row__label" id="m-etiqueta">Esta semana</div>
          <div class="vc-stat-row__track"><div class="vc-stat-row__bar" style="width: 60%"></div></div>
        </div>
        <div class="vc-stat-row__stat">
          <div class="vc-stat-row__value">78 %</div>
          <div class="vc-stat-row__label"><span id="m-error-superficie" style="color: var(--vc-error)">Sin sincronizar</span></div>
        </div>
      </div>
    </div>
    <p id="m-piedra" style="color: var(--vc-stone)">Texto secundario en piedra</p>
  </section>
</div>`;

async function insertarMuestra(page) {
  await page.evaluate((html) => {
    document.getElementById('muestra-ds')?.remove();
    document.body.insertAdjacentHTML('afterbegin', html);
  }, MUESTRA);
}

async function conTema(page, tema) {
  await page.evaluate((t) => window.volcetTema.poner(t), tema === 'dark' ? 'oscuro' : 'claro');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), tema);
}

// Text colour and the colour it sits on (the nearest ancestor with an opaque fill),
// as [r, g, b], by selector.
async function pares(page, selectores) {
  return page.evaluate((selectores) => {
    const rgb = (c) => {
      const m = c.match(/rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/);
      return m ? { v: [+m[1], +m[2], +m[3]], a: m[4] === undefined ? 1 : +m[4] } : null;
    };
    const out = {};
    for (const sel of selectores) {
      const el = document.querySelector(sel);
      let fondo = null;
      for (let n = el; n && !fondo; n = n.parentElement) {
        const c = rgb(getComputedStyle(n).backgroundColor);
        if (c && c.a === 1) fondo = c.v;
      }
      out[sel] = { texto: rgb(getComputedStyle(el).color).v, fondo };
    }
    return out;
  }, selectores);
}

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
function contraste(a, b) {
  const lum = (c) => {
    const [r, g, bb] = c.map((v) => v / 255).map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bb;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

test('tokens: 73 names, and their values in both themes', async () => {
  const { page, close } = await abrir({ colorScheme: 'light', storage: {} });
  try {
    // Every --vc- name declared in the design system's sheets (imports followed).
    const nombres = await page.evaluate(() => {
      const vistos = new Set();
      const recorrer = (hoja) => {
        for (const r of hoja.cssRules) {
          if (r.styleSheet) recorrer(r.styleSheet);
          if (r.style) for (const p of r.style) if (p.startsWith('--vc-')) vistos.add(p);
        }
      };
      for (const h of document.styleSheets) if (/\/ds\/styles\.css$/.test(h.href || '')) recorrer(h);
      return [...vistos].sort();
    });
    const esperados = [...COLORES.map((c) => c[0]), ...Object.keys(FIJOS), ...SOMBRAS.map((s) => s[0]), '--vc-font-sans'].sort();
    assert.equal(esperados.length, 73);
    assert.deepEqual(nombres, esperados);

    for (const tema of ['light', 'dark']) {
      await conTema(page, tema);
      const valores = await page.evaluate((n) => {
        const cs = getComputedStyle(document.documentElement);
        return Object.fromEntries(n.map((k) => [k, cs.getPropertyValue(k).trim()]));
      }, esperados);
      for (const [nombre, claro, oscuro] of COLORES) {
        const v = tema === 'dark' && oscuro ? oscuro : claro;
        assert.equal(valores[nombre].toLowerCase(), v, `${nombre} (${tema})`);
      }
      for (const [nombre, claro, oscuro] of SOMBRAS) {
        assert.equal(valores[nombre], tema === 'dark' ? oscuro : claro, `${nombre} (${tema})`);
      }
      for (const [nombre, v] of Object.entries(FIJOS)) assert.equal(valores[nombre], v, `${nombre} (${tema})`);
      assert.match(valores['--vc-font-sans'], /^"Inter",\s*-apple-system,\s*BlinkMacSystemFont,\s*"Segoe UI",\s*Helvetica,\s*sans-serif$/);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), tema);
    }
  } finally {
    await close();
  }
});

test('components take the theme: page, active pill, dark button, green tag, steel text', async () => {
  const { page, close } = await abrir({ colorScheme: 'light', storage: {} });
  try {
    await insertarMuestra(page);
    const casos = {
      light: {
        body: { texto: '#1a1a1a', fondo: '#ffffff' },
        '#m-pill-activa': { texto: '#ffffff', fondo: '#000000' },
        '#m-oscuro': { texto: '#ffffff', fondo: '#000000' },
        '#m-tag-green': { texto: '#127b28', fondo: '#d9f3e1' },
        '#m-pill': { texto: '#72706b', fondo: '#ffffff' },
        '#m-primario': { texto: '#ffffff', fondo: '#5645d4' }
      },
      dark: {
        body: { texto: '#ebeae8', fondo: '#1b1b1a' },
        '#m-pill-activa': { texto: '#1b1b1a', fondo: '#ffffff' },
        '#m-oscuro': { texto: '#1b1b1a', fondo: '#ffffff' },
        '#m-tag-green': { texto: '#5ed67c', fondo: '#17301f' },
        '#m-pill': { texto: '#94918a', fondo: '#1b1b1a' },
        '#m-primario': { texto: '#ffffff', fondo: '#5645d4' }
      }
    };
    for (const [tema, esperado] of Object.entries(casos)) {
      await conTema(page, tema);
      await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const r = await pares(page, Object.keys(esperado));
      for (const [sel, { texto, fondo }] of Object.entries(esperado)) {
        assert.deepEqual(r[sel].texto, hex(texto), `${sel} text (${tema})`);
        assert.deepEqual(r[sel].fondo, hex(fondo), `${sel} fill (${tema})`);
      }
      // A disabled dark button looks like a disabled primary one in both themes
      // (its fill is no longer ink-deep, so the dark fix must not reach it).
      const off = await pares(page, ['#m-oscuro-off', '#m-primario-off']);
      assert.deepEqual(off['#m-oscuro-off'], off['#m-primario-off'], `disabled (${tema})`);
      // The status tags are text on tints: AA in both themes.
      const tags = await pares(page, ['#m-tag-purple', '#m-tag-orange', '#m-tag-green']);
      for (const [sel, { texto, fondo }] of Object.entries(tags)) {
        assert.ok(contraste(texto, fondo) >= 4.5, `${sel} contrast (${tema}): ${contraste(texto, fondo).toFixed(2)}`);
      }
    }
  } finally {
    await close();
  }
});

test('contrast ratios stated for the layers hold on the rendered page', async () => {
  const { page, close } = await abrir({ colorScheme: 'light', storage: {} });
  try {
    await insertarMuestra(page);
    const casos = [
      // [theme, element, ratio]
      ['light', '#m-etiqueta', 4.54], // steel on surface
      ['light', '#m-pill', 4.95], // steel on canvas
      ['light', '#m-error-superficie', 4.56], // error on surface
      ['light', '#m-tag-green', 4.59], // green-deep on the mint tint
      ['light', '#m-verde-relleno', 2.50], // the fill green there: why green-deep exists
      ['light', '#m-primario', 6.57], // white on primary
      ['dark', '#m-piedra', 5.00], // stone on the dark canvas
      ['dark', '#m-primario', 6.57] // primary not lightened in dark
    ];
    for (const [tema, id, ratio] of casos) {
      await conTema(page, tema);
      await page.evaluate(() => document.getAnimations().forEach((a) => a.finish()));
      const { texto, fondo } = (await pares(page, [id]))[id];
      assert.equal(contraste(texto, fondo).toFixed(2), ratio.toFixed(2), `${id} (${tema})`);
    }
  } finally {
    await close();
  }
});

test('the three Inter faces load from the bundle', async () => {
  const { page, origin, close } = await abrir({ colorScheme: 'light', storage: {} });
  try {
    await insertarMuestra(page);
    const caras = await page.evaluate(async () => {
      await document.fonts.ready;
      // make sure every weight is asked for, whether or not the page used it yet
      await Promise.all(['400', '500', '600'].map((w) => document.fonts.load(`${w} 16px Inter`)));
      return [...document.fonts]
        .filter((f) => f.family.replace(/"/g, '') === 'Inter')
        .map((f) => ({ peso: f.weight, estilo: f.style, display: f.display, estado: f.status }));
    });
    caras.sort((a, b) => a.peso.localeCompare(b.peso));
    assert.deepEqual(caras, ['400', '500', '600'].map((peso) => ({ peso, estilo: 'normal', display: 'swap', estado: 'loaded' })));
    const usadas = await page.evaluate(() => ['400', '500', '600'].map((w) => document.fonts.check(`${w} 16px Inter`)));
    assert.deepEqual(usadas, [true, true, true]);
    // served by the app's own origin, under the keys of the bundle
    const pedidas = await page.evaluate(() => performance.getEntriesByType('resource')
      .filter((e) => /\.woff2$/.test(e.name))
      .map((e) => ({ url: e.name, estado: e.responseStatus })));
    for (const p of pedidas) {
      assert.ok(p.url.startsWith(origin + '/'), p.url);
      assert.equal(p.estado, 200, p.url);
    }
    const rutas = [...new Set(pedidas.map((p) => new URL(p.url).pathname))].sort();
    assert.deepEqual(rutas, ['400', '500', '600'].map((w) => `/ds/fonts/inter-latin-${w}-normal.woff2`));
  } finally {
    await close();
  }
});

test('the licence shipped beside the faces is the font package\'s own', () => {
  const raiz = new URL('../../', import.meta.url);
  const enviada = readFileSync(new URL('app/ds/fonts/LICENSE.txt', raiz), 'utf8');
  const paquete = readFileSync(new URL('node_modules/@fontsource/inter/LICENSE', raiz), 'utf8');
  assert.equal(enviada, paquete);
  assert.match(enviada, /SIL OPEN FONT LICENSE Version 1\.1/);
});

test('screenshots of a sample page in light and dark', async () => {
  mkdirSync(artifactsDir, { recursive: true });
  for (const colorScheme of ['light', 'dark']) {
    const { page, close } = await abrir({ colorScheme, storage: {} });
    try {
      await insertarMuestra(page);
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), colorScheme);
      await page.screenshot({ path: path.join(artifactsDir, `ds-${colorScheme === 'dark' ? 'oscuro' : 'claro'}.png`), fullPage: true });
    } finally {
      await close();
    }
  }
});
