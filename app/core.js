// The store and its rules.
export const VERSION = '0.5.0';
