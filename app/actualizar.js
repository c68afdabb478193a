// The update cycle (panel only): looks for a newer signed version through the
// shell's self-updater, downloads it, installs it unattended only when nothing
// can be lost, and relaunches. Nothing touches the DOM or starts at import.
import { MODO_DEMO, VERSION, puedeActualizarSola, versionMenor } from './core.js';

// ---------------------------------------------------------------------------
// Tables

export const BUSCAR_CADA_MS = 2 * 60 * 60 * 1000;
export const REVISAR_CADA_MS = 60_000;
export const OTRA_BUSQUEDA_MS = 10 * 60 * 1000;
export const ESPERA_ENVIO_MS = 5000;
const PASO_ESPERA_MS = 100;
export const PLAZO_COMPROBAR_MS = 30_000;

const AVISO_BUSCAR = 'volcet.time: no se pudo buscar o bajar la actualización';
const AVISO_INSTALAR = 'volcet.time: no se pudo instalar la actualización';

// ---------------------------------------------------------------------------
// Pure rules

// The channel header: "prueba" only for exactly that setting.
export const canalDe = (config) => (config?.canal === 'prueba' ? 'prueba' : 'estable');

// A failure as text: its message when it has one.
export function textoDeFallo(fallo) {
  if (fallo && typeof fallo === 'object' && typeof fallo.message === 'string' && fallo.message) return fallo.message;
  return String(fallo);
}

// Whether a store change should start an early search.
export function buscarAntes({ config, pendiente, ultimaBusqueda, ahora, version = VERSION }) {
  const ultima = config?.versionUltima;
  if (ultima === undefined || ultima === null || ultima === '') return false;
  return versionMenor(version, ultima) && !pendiente && ahora - ultimaBusqueda > OTRA_BUSQUEDA_MS;
}

// ---------------------------------------------------------------------------
// The cycle

const nada = Object.freeze({ reiniciar() {} });

// Starts the cycle for the panel's store and returns its controller. The
// surroundings (bridge, clock, timers, console) can be handed in for tests.
export function actualizaciones(store, entorno = {}) {
  const puente = 'puente' in entorno ? entorno.puente : globalThis.__VOLCET__;
  const demo = entorno.demo ?? MODO_DEMO;
  const ahora = entorno.ahora ?? (() => Date.now());
  const esperar = entorno.esperar ?? ((ms) => new Promise((r) => setTimeout(r, ms)));
  const cadaRato = entorno.cadaRato ?? ((fn, ms) => setInterval(fn, ms));
  const avisar = entorno.avisar ?? ((...partes) => console.warn(...partes));

  // 1-2. The self-updater, the commands and this window, taken once.
  const updater = puente?.updater;
  const comandos = puente?.puente;
  const ventana = puente?.window?.current?.() ?? null;
  if (!updater?.check || !comandos?.invoke || demo) return nada;

  // 3. Private state.
  let pendiente = null;
  let buscando = false;
  let instalando = false;
  let ultimaBusqueda = 0;

  const escribir = (estado) => {
    store.actualizacion = estado;
    store.changed(false);
  };

  async function buscar() {
    if (buscando || pendiente || instalando) return;
    buscando = true;
    ultimaBusqueda = ahora();
    try {
      if (store.actualizacion === null || store.actualizacion === undefined || store.actualizacion.estado === 'error') {
        escribir({ estado: 'buscando' });
      }
      const handle = await updater.check({
        headers: { 'x-canal': canalDe(store.config) },
        timeout: PLAZO_COMPROBAR_MS,
      });
      if (!handle) {
        escribir(null);
        return;
      }
      const { version } = handle;
      escribir({ estado: 'descargando', version });
      await handle.download();
      let necesitaAdmin = true;
      try {
        necesitaAdmin = !(await comandos.invoke('actualizable'));
      } catch {
        necesitaAdmin = true;
      }
      pendiente = handle;
      escribir({ estado: 'lista', version, necesitaAdmin });
      revisar();
    } catch (fallo) {
      avisar(AVISO_BUSCAR, fallo);
      escribir({ estado: 'error', error: textoDeFallo(fallo) });
    } finally {
      buscando = false;
    }
  }

  async function revisar() {
    if (!pendiente || instalando) return;
    let panelVisible = true;
    try {
      if (ventana) panelVisible = await ventana.isVisible();
    } catch {
      panelVisible = true;
    }
    const puede = puedeActualizarSola({
      sesion: store.session,
      enVuelo: store.enVuelo,
      flushing: store.flushing,
      panelVisible,
      necesitaAdmin: store.actualizacion?.necesitaAdmin,
    });
    if (puede) await instalar(true);
  }

  async function instalar(segundoPlano) {
    if (!pendiente || instalando) return;
    instalando = true;
    const handle = pendiente;
    const version = handle.version;
    for (let i = 0; i < ESPERA_ENVIO_MS / PASO_ESPERA_MS && (store.enVuelo > 0 || store.flushing); i++) {
      await esperar(PASO_ESPERA_MS);
    }
    escribir({ ...store.actualizacion, estado: 'instalando' });
    try {
      await handle.install();
      await comandos.invoke('reiniciar', { segundoPlano });
    } catch (fallo) {
      avisar(AVISO_INSTALAR, fallo);
      instalando = false;
      pendiente = null;
      escribir({ estado: 'error', version, error: textoDeFallo(fallo) });
    }
  }

  // 4. Triggers: the timer, every store change, and a first search now.
  cadaRato(() => {
    if (ahora() - ultimaBusqueda >= BUSCAR_CADA_MS) buscar();
    revisar();
  }, REVISAR_CADA_MS);
  store.addEventListener('change', () => {
    revisar();
    if (buscarAntes({ config: store.config, pendiente, ultimaBusqueda, ahora: ahora() })) buscar();
  });
  buscar();

  return Object.freeze({
    reiniciar: () => instalar(false),
  });
}
