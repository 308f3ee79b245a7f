import { Loader } from '@mantine/core';

// Stands in the editor's place while its engine loads and builds.
export function EditorLoading() {
  return (
    <div className="vx-notes-editor-loading" role="status" data-testid="note-editor-loading">
      <Loader size="xs" />
      正在加载编辑器…
    </div>
  );
}
