import { Component, type ErrorInfo, type ReactNode } from "react";
import { AlertTriangle } from "lucide-react";
import { crashReporter } from "../lib/telemetry/crash";

/**
 * The root error boundary: a render failure shows the crash screen and goes to the crash-report
 * client (which loads its SDK only when reporting is on).
 */
export class CrashBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    crashReporter.reportCrash(error, info.componentStack ?? undefined);
  }

  override render(): ReactNode {
    return this.state.failed ? <CrashScreen resetError={() => this.setState({ failed: false })} /> : this.props.children;
  }
}

/** Shown by the root error boundary; in English only, since the text layer may be what broke. */
export function CrashScreen({ resetError }: { resetError?: () => void }) {
  return (
    <div dir="ltr" lang="en" className="grid h-full place-items-center bg-background p-8 text-foreground">
      <div className="max-w-md rounded-2xl border bg-card p-8 text-center shadow-2xl">
        <AlertTriangle aria-hidden className="mx-auto mb-4 size-10 text-amber-400" />
        <h1 className="text-xl font-semibold">Something went wrong</h1>
        <p className="mt-2 text-sm text-muted-foreground">The error was reported. Reloading usually gets you going again.</p>
        <button
          type="button"
          onClick={() => {
            resetError?.();
            window.location.reload();
          }}
          className="mt-6 inline-flex h-9 items-center rounded-md bg-primary px-5 text-sm font-medium text-primary-foreground hover:bg-primary/90"
        >
          Reload
        </button>
      </div>
    </div>
  );
}
