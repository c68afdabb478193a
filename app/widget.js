// The widget's script.
import './core.js';
