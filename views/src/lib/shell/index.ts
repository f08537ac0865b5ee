export { invoke, listen, errorText, setBridge, setBridgeFactory } from './bridge';
export type { Bridge, Unlisten } from './bridge';
export * from './services';
