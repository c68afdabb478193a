// A small history for the panel's views: entries of this week and earlier,
// one without account, one over 10 h, one still queued.
const H = 3600000;

// The accounts that history is kept on.
export const CUENTAS = [
  { id: 'bruma-azul', name: 'Bruma Azul', categoria: 'Cliente', asignado: true },
  { id: 'cometa-verde', name: 'Cometa Verde', categoria: 'Cliente', asignado: true },
  { id: 'velmora', name: 'Velmora', categoria: 'Cliente' },
  { id: 'cat:interno', name: 'Trabajo interno', categoria: 'Trabajo interno', ayuda: 'Operaciones.' },
];

export function historialEjemplo(ahora = Date.now()) {
  const dia = (n, h, m = 0) => {
    const d = new Date(ahora);
    d.setDate(d.getDate() - n);
    d.setHours(h, m, 0, 0);
    return d.getTime();
  };
  const entrada = (id, n, h, horas, cuenta, extra = {}) => {
    const inicio = dia(n, h);
    const fin = inicio + horas * H;
    return {
      id, status: 'finished', startedAt: new Date(inicio).toISOString(), endedAt: new Date(fin).toISOString(),
      durationSeconds: Math.round(horas * 3600), accumulatedSeconds: Math.round(horas * 3600),
      clientId: cuenta?.[0] ?? null, clientName: cuenta?.[1] ?? null, categoria: cuenta?.[2] ?? null, notes: '', ...extra,
    };
  };
  const bruma = ['bruma-azul', 'Bruma Azul', 'Cliente'];
  const cometa = ['cometa-verde', 'Cometa Verde', 'Cliente'];
  const velmora = ['velmora', 'Velmora', 'Cliente'];
  const interno = ['cat:interno', 'Trabajo interno', 'Trabajo interno'];
  return [
    entrada('e1', 0, 9, 1.5, bruma, { notes: 'Revisión de campañas' }),
    entrada('e2', 0, 11, 0.75, interno),
    entrada('e3', 1, 8, 11, cometa, { notes: 'Se quedó abierta' }),
    entrada('e4', 1, 20, 1, null),
    entrada('e5', 2, 10, 2.25, velmora, { notes: '=HYPERLINK("http://x")' }),
    entrada('e6', 3, 9, 3, bruma),
    entrada('e7', 40, 9, 12, velmora),
  ].sort((a, b) => Date.parse(b.startedAt) - Date.parse(a.startedAt));
}
