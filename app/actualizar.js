// The update cycle (panel only).
import './core.js';
