// The panel's script.
import { VERSION } from './core.js';
import './actualizar.js';

document.getElementById('app').dataset.version = VERSION;
