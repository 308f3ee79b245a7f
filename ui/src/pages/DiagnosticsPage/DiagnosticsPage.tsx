export default function DiagnosticsPage() {
  return <div className="vx-page" data-page="diagnostics-page" />;
}
