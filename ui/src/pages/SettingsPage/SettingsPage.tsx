export default function SettingsPage() {
  return <div className="vx-page" data-page="settings-page" />;
}
