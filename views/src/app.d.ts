declare global {
  interface Window {
    // Set by the window door's user script before the views start.
    __brevora?: { key?: string; emit?: (name: string, payload: unknown) => void };
  }
}

export {};
