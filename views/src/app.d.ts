declare global {
  // Both engines the views run in take this option of focus(); the
  // TypeScript library does not list it yet.
  interface FocusOptions {
    focusVisible?: boolean;
  }

  interface Window {
    // Set by the window door's user script before the views start.
    __brevora?: { key?: string; emit?: (name: string, payload: unknown) => void };
  }
}

export {};
