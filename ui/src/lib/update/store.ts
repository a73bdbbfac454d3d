// The launcher update found by the updater and whether its prompt is open. The settings
// dialog drives it as well as the prompt; subscribers hear every change.
import type { UpdateInfo } from "../bridge/shell";

export interface UpdateState {
  update: UpdateInfo | null;
  open: boolean;
}

export class UpdateStore {
  private state: UpdateState = { update: null, open: false };
  private readonly listeners = new Set<() => void>();

  subscribe = (listener: () => void): (() => void) => {
    const entry = () => listener();
    this.listeners.add(entry);
    return () => {
      this.listeners.delete(entry);
    };
  };

  snapshot = (): UpdateState => this.state;

  private set(next: UpdateState): void {
    if (next.update === this.state.update && next.open === this.state.open) return;
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  /** Stores an update (open as asked, else as it was) or clears it (closed). */
  setUpdate(update: UpdateInfo | null, options: { open?: boolean } = {}): void {
    this.set(update ? { update, open: options.open ?? this.state.open } : { update: null, open: false });
  }

  setOpen(open: boolean): void {
    this.set({ ...this.state, open });
  }

  reopen(): void {
    if (this.state.update) this.set({ ...this.state, open: true });
  }
}

export const updateStore = new UpdateStore();
