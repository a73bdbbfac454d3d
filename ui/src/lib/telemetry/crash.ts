import type * as SentryTypes from "@sentry/react";
import type * as SentrySdk from "./sentrySdk";
import { errorText, textCategory } from "../errors/classify";
import { APP_VERSION } from "../version";

export interface CrashReportConfig {
  dsn: string;
  organization: string;
  project: string;
}

declare const __TOLVA_CRASH_REPORT__: CrashReportConfig | undefined;

/** The crash-report record of the build settings; an empty address keeps reporting off. */
export function builtInCrashConfig(): CrashReportConfig {
  const fromBuild = typeof __TOLVA_CRASH_REPORT__ === "undefined" ? undefined : __TOLVA_CRASH_REPORT__;
  return { dsn: fromBuild?.dsn ?? "", organization: fromBuild?.organization ?? "tolva", project: fromBuild?.project ?? "tolva-launcher" };
}

/** scheme://32-hex-public-key@host[:port]/[path/]project-number */
const DSN = /^https?:\/\/[0-9a-f]{32}(?::[0-9a-f]*)?@[A-Za-z0-9.-]+(?::\d+)?\/(?:[^\s?#]*\/)?\d+$/i;

export function dsnParses(dsn: string): boolean {
  return DSN.test(dsn.trim());
}

/** What the page needs of a crash-report client; the real one is Sentry's browser SDK. */
export interface CrashClient {
  start(config: CrashReportConfig): void;
  reportMessage(message: string, tags: Record<string, string>, fingerprint: string[]): void;
  /** A render failure that the page's error boundary caught. */
  reportCrash?(error: unknown, componentStack: string | undefined): void;
}

type SentryEvent = Parameters<NonNullable<SentryTypes.BrowserOptions["beforeSend"]>>[0];

export function scrubEvent<E extends Pick<SentryEvent, "user" | "request">>(event: E): E {
  delete event.user;
  if (event.request) {
    delete event.request.cookies;
    delete event.request.data;
    delete event.request.headers;
    delete event.request.query_string;
  }
  return event;
}

const DROPPED_BREADCRUMBS = new Set(["fetch", "xhr", "console"]);

// The SDK is loaded only once reporting starts (a build with a crash-report address); what is
// reported before it has arrived waits for it, a bounded few reports at most.
let sdk: Promise<typeof SentrySdk> | null = null;
let waiting = 0;
const MAX_WAITING = 20;
function withSdk(body: (sentry: typeof SentrySdk) => void): void {
  if (!sdk || waiting >= MAX_WAITING) return;
  waiting += 1;
  void sdk.then(
    (sentry) => {
      waiting -= 1;
      body(sentry);
    },
    () => {
      waiting -= 1;
    },
  );
}

export const sentryClient: CrashClient = {
  start(config) {
    sdk ??= import("./sentrySdk");
    withSdk((Sentry) => startSdk(Sentry, config));
  },
  reportMessage(message, tags, fingerprint) {
    withSdk((Sentry) =>
      Sentry.withScope((scope) => {
        scope.clearBreadcrumbs();
        scope.setTags(tags);
        scope.setFingerprint(fingerprint);
        scope.captureMessage(message, "error");
      }),
    );
  },
  reportCrash(error, componentStack) {
    withSdk((Sentry) => Sentry.captureException(error, { contexts: { react: { componentStack: componentStack ?? "" } } }));
  },
};

function startSdk(Sentry: typeof SentrySdk, config: CrashReportConfig): void {
  Sentry.init({
    dsn: config.dsn,
    environment: "production",
    release: `tolva-launcher@${APP_VERSION}`,
    // No personal data by default: no user fields, cookies, headers, bodies or query strings.
    dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    tracesSampleRate: 0,
    maxBreadcrumbs: 30,
    beforeBreadcrumb: (crumb) => (crumb.category && DROPPED_BREADCRUMBS.has(crumb.category) ? null : crumb),
    beforeSend: (event) => scrubEvent(event),
  });
  Sentry.setTags({ app: "tolva-launcher", organization: config.organization, project: config.project });
}

const REPORT_INTERVAL_MS = 60_000;

/** Crash reporting of the page: off until started with a DSN that parses. */
export class CrashReporter {
  private started = false;
  private readonly lastReport = new Map<string, number>();

  constructor(
    private readonly client: CrashClient,
    private readonly now: () => number = Date.now,
  ) {}

  get isStarted(): boolean {
    return this.started;
  }

  init(config: CrashReportConfig): boolean {
    if (this.started || !dsnParses(config.dsn)) return this.started;
    this.client.start(config);
    this.started = true;
    return true;
  }

  /** One report per operation and category a minute; the failure's own text is never sent. */
  /** A crash of the page's rendering, caught by its error boundary. */
  reportCrash(error: unknown, componentStack?: string): void {
    if (this.started) this.client.reportCrash?.(error, componentStack);
  }

  reportInstallFailure(operation: string, failure: unknown): void {
    if (!this.started) return;
    const category = textCategory(errorText(failure));
    const key = `${operation}:${category}`;
    const now = this.now();
    const last = this.lastReport.get(key);
    if (last !== undefined && now - last < REPORT_INTERVAL_MS) return;
    this.lastReport.set(key, now);
    this.client.reportMessage(
      `Launcher installation failed: ${operation} (${category})`,
      { feature: "installation", operation, category, handled: "true" },
      ["launcher-install", operation, category],
    );
  }
}

export const crashReporter = new CrashReporter(sentryClient);

export function initCrashReporting(config: CrashReportConfig = builtInCrashConfig()): boolean {
  return crashReporter.init(config);
}

export function reportInstallFailure(operation: string, failure: unknown): void {
  crashReporter.reportInstallFailure(operation, failure);
}
