// The part of SortableJS's interface the views use.
declare module 'sortablejs' {
  export interface SortableEvent {
    item: HTMLElement;
    from: HTMLElement;
    oldIndex?: number;
    newIndex?: number;
  }

  export interface SortableOptions {
    handle?: string;
    draggable?: string;
    filter?: string;
    preventOnFilter?: boolean;
    animation?: number;
    forceFallback?: boolean;
    fallbackClass?: string;
    ghostClass?: string;
    chosenClass?: string;
    dragClass?: string;
    disabled?: boolean;
    onStart?: (event: SortableEvent) => void;
    onEnd?: (event: SortableEvent) => void;
  }

  export default class Sortable {
    constructor(element: HTMLElement, options?: SortableOptions);
    static create(element: HTMLElement, options?: SortableOptions): Sortable;
    option<K extends keyof SortableOptions>(name: K, value: SortableOptions[K]): void;
    destroy(): void;
  }
}
