export default function NotesWindowPage() {
  return <div className="vx-page" data-page="notes-window-page" />;
}
