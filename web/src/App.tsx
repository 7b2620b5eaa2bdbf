export function App() {
  return (
    <main className="app">
      <h1>Varelune</h1>
      <p>Pitch and timing correction for sung vocals.</p>
    </main>
  );
}
