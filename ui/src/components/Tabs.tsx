// The page's tab lists: Radix Tabs, so the arrow keys move between tabs (in the page's direction:
// in Persian the right arrow goes to the tab before), Home and End jump to the ends, and Tab
// leaves the list from the chosen tab. A tab is chosen as soon as it gets focus.
import type { ReactNode } from "react";
import { Tabs as Radix } from "radix-ui";
import { useDirection } from "../i18n";
import { cx } from "./ui";

export interface TabEntry<V extends string> {
  value: V;
  label: ReactNode;
}

/** Holds a tab list and its panels; it draws no box of its own, so the layout around is unchanged. */
export function TabGroup<V extends string>({ value, onValueChange, children }: { value: V; onValueChange: (value: V) => void; children: ReactNode }) {
  const dir = useDirection();
  return (
    <Radix.Root value={value} onValueChange={(next) => onValueChange(next as V)} dir={dir} className="contents">
      {children}
    </Radix.Root>
  );
}

const TAB_CLASS = "-mb-px border-b-2 px-3 py-2 text-sm font-medium transition-colors";

export function TabList<V extends string>({
  entries,
  value,
  label,
  className,
  tabClassName = TAB_CLASS,
  onChosenAgain,
}: {
  entries: ReadonlyArray<TabEntry<V>>;
  value: V;
  label?: string;
  className?: string;
  tabClassName?: string;
  /** A click on the tab already chosen (which Radix does not report as a change). */
  onChosenAgain?: () => void;
}) {
  return (
    <Radix.List aria-label={label} className={className}>
      {entries.map((entry) => (
        <Radix.Trigger
          key={entry.value}
          value={entry.value}
          onClick={entry.value === value && onChosenAgain ? onChosenAgain : undefined}
          className={cx(tabClassName, entry.value === value ? "border-primary text-foreground" : "border-transparent text-muted-foreground hover:text-foreground")}
        >
          {entry.label}
        </Radix.Trigger>
      ))}
    </Radix.List>
  );
}

/** The panel of the chosen tab; it is not a Tab stop of its own (its controls are). */
export function TabPanel({ value, className, children }: { value: string; className?: string; children: ReactNode }) {
  return (
    <Radix.Content value={value} tabIndex={undefined} className={className}>
      {children}
    </Radix.Content>
  );
}
