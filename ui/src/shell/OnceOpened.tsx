import { Suspense, useState, type ReactNode } from "react";
import { Spinner } from "../components/ui";

export function ViewLoading() {
  return (
    <div className="grid h-full place-items-center text-muted-foreground" role="status">
      <Spinner />
    </div>
  );
}

/**
 * Mounts a lazily loaded dialog from the first time it opens, and keeps it mounted after that so
 * it closes with its own animation and keeps what it holds between openings.
 */
export function OnceOpened({ open, children }: { open: boolean; children: ReactNode }) {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open ? <Suspense fallback={null}>{children}</Suspense> : null;
}
