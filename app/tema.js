// Theme switcher. A classic, blocking script in the head of both pages: it
// sets data-theme on <html> before the first paint, so a dark page never
// flashes white. Not a module on purpose; it waits for nothing.
(function () {
  'use strict';

  var CLAVE = 'volcet.time.tema';
  var raiz = document.documentElement;
  // Page default; never stored, so a stored choice always wins over it.
  var predeterminada = 'sistema';

  // Taken once; its `matches` stays live. Absent when there are no media queries.
  var consulta = null;
  try {
    if (typeof window.matchMedia === 'function') {
      consulta = window.matchMedia('(prefers-color-scheme: dark)') || null;
    }
  } catch (e) {
    consulta = null;
  }

  // A storage that throws (disabled, sandboxed) counts as nothing stored.
  function guardada() {
    try {
      var valor = window.localStorage.getItem(CLAVE);
      return typeof valor === 'string' ? valor : '';
    } catch (e) {
      return '';
    }
  }

  function leer() {
    var valor = guardada();
    return valor !== '' ? valor : predeterminada;
  }

  function resolver(pref) {
    if (pref === 'claro') return 'light';
    if (pref === 'oscuro') return 'dark';
    return consulta && consulta.matches ? 'dark' : 'light';
  }

  function aplicar() {
    var pref = leer();
    var resuelto = resolver(pref);
    raiz.setAttribute('data-theme', resuelto);
    document.dispatchEvent(new CustomEvent('volcettema', {
      detail: { pref: pref, resuelto: resuelto }
    }));
  }

  function poner(pref) {
    try {
      window.localStorage.setItem(CLAVE, String(pref));
    } catch (e) {
      // Not stored: aplicar below resolves what is stored, so the page stays as it was.
    }
    aplicar();
  }

  function predeterminar(pref) {
    predeterminada = pref ? String(pref) : 'sistema';
    aplicar();
  }

  aplicar();

  // Follow the system live, but only for an explicit "sistema": a person who
  // chose claro/oscuro is never overridden at nightfall.
  if (consulta) {
    var alCambiar = function () {
      if (leer() === 'sistema') aplicar();
    };
    if (typeof consulta.addEventListener === 'function') {
      consulta.addEventListener('change', alCambiar);
    } else if (typeof consulta.addListener === 'function') {
      consulta.addListener(alCambiar);
    }
  }

  window.volcetTema = {
    leer: leer,
    poner: poner,
    predeterminar: predeterminar,
    aplicar: aplicar,
    CLAVE: CLAVE
  };
})();
